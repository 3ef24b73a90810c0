#include "testbed.h"

#include "harness.h"
#include "reference_launchers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace bench {
namespace {

constexpr uint16_t PORT = 9999;
constexpr size_t PAYLOAD = 64;
constexpr double WARM_UP_SECONDS = 0.05;

sockaddr_in addressOf(const char* ip) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(PORT);
    inet_pton(AF_INET, ip, &sa.sin_addr);
    return sa;
}

const char* ipTool() { return access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip"; }

void ip(const std::string& name, std::vector<std::string> args) {
    requirePrivateNetns();
    args.insert(args.begin(), ipTool());
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int status = 0;
    captureOutput(argv.data(), &status);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        for (size_t i = 1; i + 1 < argv.size(); ++i) {
            line += std::string(" ") + argv[i];
        }
        fail(name + ": ip" + line + " failed");
    }
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The sender's body, in the child. Stops after seconds, or (seconds < 0)
// when stopFd becomes readable. Never returns.
[[noreturn]] void sendLoop(uid_t uid, const char* to, double seconds, int stopFd, int resultFd) {
    // The owner match looks at the socket's owner: the socket is made after
    // the uid changed.
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
        _exit(100);
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = addressOf(to);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        _exit(101);
    }
    char payload[PAYLOAD] = {};
    SendCount count;
    double warmEnd = now() + (seconds < 0 ? 0 : WARM_UP_SECONDS);
    double start = 0;
    bool counting = false;
    for (long i = 0;; ++i) {
        if ((i & 255) == 0) {
            double t = now();
            if (!counting && t >= warmEnd) {
                counting = true;
                start = t;
                count = SendCount{};
            } else if (counting && seconds >= 0 && t - start >= seconds) {
                count.seconds = t - start;
                break;
            }
            if (seconds < 0) {
                pollfd stop{stopFd, POLLIN, 0};
                if (poll(&stop, 1, 0) == 1) {
                    count.seconds = now() - start;
                    break;
                }
            }
        }
        if (send(fd, payload, sizeof payload, 0) == static_cast<ssize_t>(sizeof payload)) {
            ++count.passed;
        } else if (errno == EPERM) {
            ++count.refused;
        } else if (errno != ENOBUFS && errno != EAGAIN && errno != ECONNREFUSED) {
            _exit(102);
        }
    }
    bool written = write(resultFd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    _exit(written ? 0 : 103);
}

}  // namespace

Testbed::Testbed(const std::string& name) : name_(name) {
    std::string why;
    if (!enterFreshNetns(&far_, &why) || !enterFreshNetns(&device_, &why)) {
        fail(name + ": " + why);
    }
    std::string farPath = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(far_.fd);
    for (const Uplink& link : UPLINKS) {
        ip(name, {"link", "add", "name", link.name, "type", "veth", "peer", "name", link.farName, "netns", farPath});
        ip(name, {"addr", "add", std::string(link.deviceAddress) + "/24", "dev", link.name});
        ip(name, {"link", "set", link.name, "up"});
    }
    if (!switchToNetns(far_, &why)) {
        fail(name + ": " + why);
    }
    for (size_t i = 0; i < 2; ++i) {
        const Uplink& link = UPLINKS[i];
        ip(name, {"addr", "add", std::string(link.farAddress) + "/24", "dev", link.farName});
        ip(name, {"link", "set", link.farName, "up"});
        // Bound so that no port-unreachable comes back; never read, so
        // datagrams beyond its buffer are dropped there, cheaply.
        receivers_[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = addressOf(link.farAddress);
        if (receivers_[i] < 0 || bind(receivers_[i], reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            fail(name + ": cannot bind a receiver at " + link.farAddress + ": " + strerror(errno));
        }
    }
    enter();
}

Testbed::~Testbed() {
    for (int fd : receivers_) {
        if (fd >= 0) {
            close(fd);
        }
    }
    // The namespaces vanish once nothing holds them: neither these
    // descriptors nor the process, which is somewhere else by then or leaves.
    close(device_.fd);
    close(far_.fd);
}

void Testbed::enter() const {
    std::string why;
    if (!switchToNetns(device_, &why)) {
        fail(name_ + ": " + why);
    }
}

SendCount Testbed::send(uid_t uid, const Uplink& uplink, double seconds) const {
    return stop(launch(uid, uplink, seconds));
}

Testbed::Running Testbed::startSender(uid_t uid, const Uplink& uplink) const { return launch(uid, uplink, -1); }

Testbed::Running Testbed::launch(uid_t uid, const Uplink& uplink, double seconds) const {
    enter();
    int results[2];
    int stops[2];
    if (pipe2(results, O_CLOEXEC) != 0 || pipe2(stops, O_CLOEXEC) != 0) {
        fail("pipe: " + std::string(strerror(errno)));
    }
    pid_t pid = fork();
    if (pid < 0) {
        fail("fork: " + std::string(strerror(errno)));
    }
    if (pid == 0) {
        close(stops[1]);
        sendLoop(uid, uplink.farAddress, seconds, stops[0], results[1]);
    }
    close(results[1]);
    close(stops[0]);
    return Running{pid, results[0], stops[1]};
}

SendCount Testbed::stop(Running sender) {
    close(sender.stopFd);
    SendCount count;
    ssize_t got;
    do {
        got = read(sender.resultFd, &count, sizeof count);
    } while (got < 0 && errno == EINTR);
    close(sender.resultFd);
    int status = 0;
    while (waitpid(sender.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof count) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail("a sender failed (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    }
    return count;
}

}  // namespace bench
