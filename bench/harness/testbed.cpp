#include "testbed.h"

#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace bench {
namespace {

constexpr uint16_t PORT = 9999;
constexpr size_t PAYLOAD = 64;
constexpr double WARM_UP_SECONDS = 0.05;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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
            _exit(99);
        }
    }
    // The owner match looks at the socket's owner: the socket is made after
    // the uid changed.
    if (!zuv_test::becomeUid(uid)) {
        _exit(100);
    }
    const zuv_test::SocketAddress address = zuv_test::socketAddress(to, PORT);
    int fd = socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, address.get(), address.length) != 0) {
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
            if ((i & 63) == 0) {
                if (seconds > 0 && now() - start >= seconds) {
                    break;
                }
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

Testbed::Testbed(const std::string& name, const PrivateNetns& home)
    : name_(name), home_(home), device_(name + ", device"), far_(name + ", far end") {
    enter();
    requirePrivateNetns();
    for (size_t i = 0; i < 2; ++i) {
        const Uplink& link = UPLINKS[i];
        if (!zuv_test::addUplink(far_.ns(), link)) {
            fail(name + ": cannot add the uplink " + link.name);
        }
        // Bound so that no port-unreachable comes back; never read, so
        // datagrams beyond its buffer are dropped there, cheaply.
        receivers_[i] = zuv_test::receiverIn(far_.ns(), link.farV4, PORT);
        if (receivers_[i] < 0) {
            fail(name + ": cannot bind a receiver at " + link.farV4 + ": " + strerror(errno));
        }
    }
}

Testbed::~Testbed() {
    for (int fd : receivers_) {
        if (fd >= 0) {
            close(fd);
        }
    }
    // Out of both, so that they vanish with the descriptors that hold them.
    home_.enter();
}

void Testbed::enter() const { device_.enter(); }

SendCount Testbed::send(uid_t uid, const Uplink& uplink, double seconds) const {
    Sender sender(*this, uid, uplink, -1);
    sender.slice(WARM_UP_SECONDS);
    return sender.slice(seconds);
}

Sender::Sender(const Testbed& bed, uid_t uid, const Uplink& uplink, int cpu) {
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
        close(controls[1]);
        close(results[0]);
        sendLoop(uid, uplink.farV4, cpu, controls[0], results[1]);
    }
    close(results[1]);
    close(controls[0]);
    resultFd_ = results[0];
    controlFd_ = controls[1];
}

Sender::~Sender() {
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

SendCount Sender::slice(double seconds) {
    ask(seconds);
    return collect();
}

void Sender::startEndless() { ask(0); }

SendCount Sender::stopEndless() {
    // Any further command ends the endless slice; this one is a slice of
    // a few datagrams whose report is read and dropped.
    ask(1e-6);
    SendCount count = collect();
    SendCount spare = collect();
    (void)spare;
    return count;
}

}  // namespace bench
