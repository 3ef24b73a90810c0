#include "platform/child_session.h"

#include "platform/bounded_capture.h"
#include "platform/child_wait.h"
#include "platform/launch_failure.h"
#include "platform/output_lines.h"
#include "platform/quiet_write.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <ctime>

namespace zuv {
namespace {

// While the child runs with its pipes open, the loop also looks at it
// between pipe events: a descendant may hold the pipes long after the child
// has gone. The look-ups grow sparse for a child that runs long.
constexpr int kFirstTickMs = 1;
constexpr int kLastTickMs = 64;
// A child that has closed its pipes is about to end: under a time limit it is
// looked at again within microseconds, not after the tick the pipes reached.
constexpr long kFirstEndingPauseUs = 20;
constexpr long kLastEndingPauseUs = kLastTickMs * 1000L;
// Output taken after the child has gone is what the pipe already holds; the
// bound keeps a descendant that writes without end from holding the call.
constexpr size_t kDrainLimit = 1 << 20;
constexpr size_t kInputChunk = 1 << 16;
constexpr size_t kHeldOutputLimit = 1 << 16;

long long nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class Session {
public:
    Session(pid_t pid, ChildPipes& pipes, const LaunchOptions& options)
        : pid_(pid),
          pipes_(pipes),
          options_(options),
          capture_(options.captured, options.output == ChildOutput::Capture ? options.captureLimitBytes : 0) {
        if (options.input == nullptr || options.input->empty()) {
            pipes_.close(Stream::Input);
        }
        if (options.timeLimitMs > 0) {
            deadline_ = nowMs() + options.timeLimitMs;
        }
    }

    // false when the child could not be waited for; failedStep() and failedErrno() say why.
    bool run(LaunchResult* result) {
        bool ok = serve(result);
        drain(Stream::Output);
        drain(Stream::Errors);
        lines_.finish();
        result->outputOverflowed = capture_.overflowed();
        result->outputNotStored = capture_.notStored();
        return ok;
    }

    const char* failedStep() const { return failedStep_; }
    int failedErrno() const { return failedErrno_; }

private:
    bool fail(const char* step, int error) {
        failedStep_ = step;
        failedErrno_ = error;
        return false;
    }

    bool anyOpen() const {
        return pipes_.fd(Stream::Input) >= 0 || pipes_.fd(Stream::Output) >= 0 || pipes_.fd(Stream::Errors) >= 0;
    }

    bool end(LaunchResult* result) {
        int raw = 0;
        killAndReap(pid_, &raw);
        result->status = WaitStatus(raw);
        return true;
    }

    // The child has only just been started, so the pipes are served before
    // it is looked at: an exit-0 tool costs one poll and one wait.
    bool serve(LaunchResult* result) {
        int tick = kFirstTickMs;
        long endingPauseUs = kFirstEndingPauseUs;
        for (;;) {
            if (deadline_ >= 0 && deadline_ - nowMs() <= 0) {
                result->timedOut = true;
                return end(result);
            }
            if (anyOpen()) {
                int timeout = tick;
                if (deadline_ >= 0) {
                    timeout = static_cast<int>(std::min<long long>(timeout, deadline_ - nowMs()));
                }
                int events = waitForPipes(std::max(timeout, 0));
                if (events < 0) {
                    int pollErrno = errno;
                    end(result);
                    return fail("poll", pollErrno);
                }
                if (events == 0) {
                    tick = std::min(tick * 2, kLastTickMs);
                }
                if (capture_.ended()) {
                    return end(result);
                }
            } else if (deadline_ >= 0) {
                pause(std::min<long long>(endingPauseUs, (deadline_ - nowMs()) * 1000));
                endingPauseUs = std::min(endingPauseUs * 2, kLastEndingPauseUs);
            }
            int raw = 0;
            // With nothing left to serve and no bound, the child's end is all there is to wait for.
            bool block = !anyOpen() && deadline_ < 0;
            switch (checkChild(pid_, block, &raw)) {
                case ChildState::Ended: result->status = WaitStatus(raw); return true;
                case ChildState::Stopped:
                    // The stop is what is reported, not the kill that ends it.
                    end(result);
                    result->status = WaitStatus(raw);
                    return true;
                case ChildState::Lost: return fail("wait", errno);
                case ChildState::Running: break;
            }
        }
    }

    static void pause(long long micros) {
        if (micros <= 0) {
            return;
        }
        timespec wait = {static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
        nanosleep(&wait, nullptr);
    }

    // One poll over the open pipes, then whatever they are ready for. Returns
    // the number of ready pipes (0 on timeout or interruption), -1 on failure.
    int waitForPipes(int timeoutMs) {
        pollfd fds[3];
        Stream streams[3];
        nfds_t count = 0;
        for (Stream stream : {Stream::Input, Stream::Output, Stream::Errors}) {
            int fd = pipes_.fd(stream);
            if (fd >= 0) {
                fds[count] = {fd, static_cast<short>(stream == Stream::Input ? POLLOUT : POLLIN), 0};
                streams[count++] = stream;
            }
        }
        int ready = poll(fds, count, timeoutMs);
        if (ready < 0) {
            return errno == EINTR ? 0 : -1;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (streams[i] == Stream::Input) {
                writeInput();
            } else if ((fds[i].revents & POLLIN) == 0) {
                // Hung up with nothing left in it: every writer is gone.
                pipes_.close(streams[i]);
            } else {
                readSome(streams[i]);
            }
        }
        return ready;
    }

    void writeInput() {
        const std::string& input = *options_.input;
        size_t size = std::min(input.size() - written_, kInputChunk);
        ssize_t n = writeWithoutSigpipe(pipes_.fd(Stream::Input), input.data() + written_, size);
        if (n > 0) {
            written_ += static_cast<size_t>(n);
        }
        // EPIPE is a child that has stopped reading: no error, as for a child
        // that ends without reading.
        bool failed = n < 0 && errno != EAGAIN && errno != EINTR;
        if (written_ == input.size() || failed) {
            pipes_.close(Stream::Input);
        }
    }

    // Reads what the pipe holds now (poll has found it ready, so the read
    // does not block); at its end (or on a read error) lets it go.
    void readSome(Stream stream) {
        char chunk[16384];
        ssize_t got = read(pipes_.fd(stream), chunk, sizeof chunk);
        if (got > 0) {
            deliver(stream, chunk, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            pipes_.close(stream);
        }
    }

    void deliver(Stream stream, const char* data, size_t size) {
        if (stream == Stream::Output && options_.output == ChildOutput::Capture) {
            capture_.take(data, size);
            return;
        }
        if (options_.heldOutput != nullptr) {
            std::string& held = *options_.heldOutput;
            held.append(data, std::min(size, kHeldOutputLimit - std::min(held.size(), kHeldOutputLimit)));
            return;
        }
        lines_.feed(data, size);
    }

    // Takes what the pipe holds once the child is gone, then lets it go. The
    // reads ask no poll first, so they must not block on a pipe that a
    // descendant holds open with nothing in it.
    void drain(Stream stream) {
        if (pipes_.fd(stream) >= 0 && wanted(stream) && pipes_.stopBlocking(stream)) {
            size_t taken = 0;
            while (taken < kDrainLimit && wanted(stream)) {
                char chunk[16384];
                ssize_t got = read(pipes_.fd(stream), chunk, sizeof chunk);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                deliver(stream, chunk, static_cast<size_t>(got));
                taken += static_cast<size_t>(got);
            }
        }
        pipes_.close(stream);
    }

    // Captured output past the bound is dropped unread.
    bool wanted(Stream stream) const {
        return !(stream == Stream::Output && options_.output == ChildOutput::Capture && capture_.ended());
    }

    pid_t pid_;
    ChildPipes& pipes_;
    const LaunchOptions& options_;
    BoundedCapture capture_;
    OutputLines lines_;
    size_t written_ = 0;
    long long deadline_ = -1;
    const char* failedStep_ = nullptr;
    int failedErrno_ = 0;
};

}  // namespace

LaunchResult superviseChild(const char* path, pid_t pid, ChildPipes& pipes, const LaunchOptions& options) {
    LaunchResult result;
    Session session(pid, pipes, options);
    if (!session.run(&result)) {
        logLaunchFailure(path, session.failedStep(), session.failedErrno());
        return LaunchResult{};
    }
    result.started = true;
    return result;
}

}  // namespace zuv
