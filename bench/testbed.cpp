/*
 * Joins two network namespaces by veth links and measures how many UDP datagrams a given uid gets
 * out over one of them, and how many are refused with EPERM. Testbed builds the device and far
 * sides, leaves the process on the device side and takes everything down again. Sender forks a
 * child there that drops to the uid and sends in slices. Parent and child talk over two pipes: a
 * number of seconds goes down, one SendCount comes back for each command. Every command therefore
 * needs exactly one collect, or later reports would be matched to the wrong slice.
 */
#include "testbed.h"

#include "harness.h"
#include "reference_launchers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

namespace bench {
namespace {

constexpr uint16_t PORT = 9999;
constexpr size_t PAYLOAD = 64;
// Length of the first slice in Testbed::send, whose count is dropped.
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
        // The pointers lead into the strings of args, so args must not change from here until the
        // tool has ended.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int status = 0;
    captureOutput(argv.data(), &status);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string line;
        // Starts at 1 to leave out the tool's path and stops before the closing null pointer.
        for (size_t i = 1; i + 1 < argv.size(); ++i) {
            line += std::string(" ") + argv[i];
        }
        fail(name + ": ip" + line + " failed");
    }
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Counts the CPU time of the calling process only. In the forked child that is the sender's own
// cost, without the parent's.
double cpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Reads one command of the parent: the seconds of the next slice, 0 for
// "until the next command", or false at end of file.
bool nextCommand(int controlFd, double* seconds) {
    ssize_t got;
    do {
        got = read(controlFd, seconds, sizeof *seconds);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof *seconds);
}

// The sender's body, in the child: sends in slices the parent asks for and
// reports each. Never returns.
[[noreturn]] void sendLoop(uid_t uid, const char* to, int cpu, int controlFd, int resultFd) {
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            // Each setup step has its own exit code, 99 to 103, which Sender::collect can put into
            // its message.
            _exit(99);
        }
    }
    // The owner match looks at the socket's owner: the socket is made after
    // the uid changed.
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
        _exit(100);
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = addressOf(to);
    // Connecting fixes the destination for send. It also lets an ICMP error come back as
    // ECONNREFUSED, which the loop tolerates.
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        _exit(101);
    }
    char payload[PAYLOAD] = {};
    double seconds = 0;
    while (nextCommand(controlFd, &seconds)) {
        SendCount count;
        double start = now();
        double cpuStart = cpuNow();
        for (long i = 1;; ++i) {
            if (send(fd, payload, sizeof payload, 0) == static_cast<ssize_t>(sizeof payload)) {
                ++count.passed;
            } else if (errno == EPERM) {
                ++count.refused;
            } else if (errno != ENOBUFS && errno != EAGAIN && errno != ECONNREFUSED) {
                _exit(102);
            }
            // The clock is read only on every 64th attempt and the pipe polled on every 256th, to
            // keep their cost out of the figures. Even the shortest timed slice therefore makes 64
            // attempts.
            if ((i & 63) == 0) {
                if (seconds > 0 && now() - start >= seconds) {
                    break;
                }
                // A timeout of 0 only looks: the command stays in the pipe and is read by
                // nextCommand once this slice has been reported.
                pollfd next{controlFd, POLLIN, 0};
                if (seconds <= 0 && (i & 255) == 0 && poll(&next, 1, 0) == 1) {
                    break;
                }
            }
        }
        count.seconds = now() - start;
        count.cpuSeconds = cpuNow() - cpuStart;
        if (write(resultFd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
            _exit(103);
        }
    }
    _exit(0);
}

}  // namespace

Testbed::Testbed(const std::string& name, const Netns& home) : name_(name), home_(home) {
    std::string why;
    if (!enterFreshNetns(&far_, &why) || !enterFreshNetns(&device_, &why)) {
        fail(name + ": " + why);
    }
    // Names the far namespace through this process's descriptor, so that the separate ip process
    // can open it by path.
    std::string farPath = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(far_.fd);
    for (const Uplink& link : UPLINKS) {
        // Creates the peer directly in the far namespace. This runs while the process is in
        // device_, the namespace entered last, so the near end lands there.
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
    // The process returns to the device side, but the receivers stay in the far namespace, since a
    // socket belongs to the one it was made in.
    enter();
}

Testbed::~Testbed() {
    for (int fd : receivers_) {
        if (fd >= 0) {
            close(fd);
        }
    }
    std::string why;
    // Each namespace is left before it is released: device_ from within far_, then far_ from
    // home_. The receivers are closed before that, as an open socket would keep the far namespace
    // alive.
    if (!switchToNetns(far_, &why) || !releaseNetns(&device_, &why)) {
        fail(name_ + ": " + why);
    }
    if (!switchToNetns(home_, &why) || !releaseNetns(&far_, &why)) {
        fail(name_ + ": " + why);
    }
}

void Testbed::enter() const {
    std::string why;
    if (!switchToNetns(device_, &why)) {
        fail(name_ + ": " + why);
    }
}

SendCount Testbed::send(uid_t uid, const Uplink& uplink, double seconds) const {
    Sender sender(*this, uid, uplink, -1);
    sender.slice(WARM_UP_SECONDS);
    return sender.slice(seconds);
}

Sender::Sender(const Testbed& bed, uid_t uid, const Uplink& uplink, int cpu) {
    // Entered before the fork, so that the child inherits the device namespace and makes its
    // socket there.
    bed.enter();
    int results[2];
    int controls[2];
    if (pipe2(results, O_CLOEXEC) != 0 || pipe2(controls, O_CLOEXEC) != 0) {
        fail("pipe: " + std::string(strerror(errno)));
    }
    pid_ = fork();
    if (pid_ < 0) {
        fail("fork: " + std::string(strerror(errno)));
    }
    if (pid_ == 0) {
        // If the child kept its own copy of the write end, it would not see end of file when the
        // parent closes the control pipe.
        close(controls[1]);
        close(results[0]);
        sendLoop(uid, uplink.farAddress, cpu, controls[0], results[1]);
    }
    // With no write end left in the parent, a child that dies gives collect an end of file instead
    // of an endless wait.
    close(results[1]);
    close(controls[0]);
    resultFd_ = results[0];
    controlFd_ = controls[1];
}

Sender::~Sender() {
    // Closing the control pipe is the signal to stop: the waiting child reads end of file and
    // exits, and waitpid then reaps it.
    close(controlFd_);
    close(resultFd_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

void Sender::ask(double seconds) {
    if (write(controlFd_, &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds)) {
        fail("the sender is gone");
    }
}

SendCount Sender::collect() {
    SendCount count;
    ssize_t got;
    do {
        got = read(resultFd_, &count, sizeof count);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof count)) {
        int status = 0;
        waitpid(pid_, &status, WNOHANG);
        fail("a sender failed (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    }
    return count;
}

// seconds must be above 0. A 0 asks for an endless slice, and collect would wait for a report that
// comes only after another command.
SendCount Sender::slice(double seconds) {
    ask(seconds);
    return collect();
}

// Nothing is collected here; the report stays due until stopEndless, which must come before any
// other slice.
void Sender::startEndless() { ask(0); }

SendCount Sender::stopEndless() {
    // Any further command ends the endless slice; this one is a slice of
    // a few datagrams whose report is read and dropped.
    ask(1e-6);
    // The reports arrive in the order of the commands, so the endless slice's comes first. The
    // second must be read as well, or the next collect would return it as its own.
    SendCount count = collect();
    SendCount spare = collect();
    (void)spare;
    return count;
}

}  // namespace bench
