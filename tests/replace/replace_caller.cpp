/*
 * Runs a blacklist replacement, or a function that holds something, in a forked child and learns
 * over a pipe how it went. A caller child encodes its result and captured log lines, writes them
 * and exits; the parent gathers bytes until the pipe closes, reaps the child and decodes the text.
 * A holder child sends one byte and then sleeps until it is killed. Each side closes the pipe end
 * it does not use, because end of file is what tells the parent that no more will come.
 */
#include "replace_caller.h"

#include "library_settings.h"
#include "replace_texts.h"
#include "zuv_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

namespace zuv_test {
namespace {

using Clock = std::chrono::steady_clock;

// A write may take only part of the text, so the loop goes on from done. Any error but EINTR gives
// up silently; the parent notices by what is missing.
void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<size_t>(wrote);
    }
}

void reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// "<result>\n", then "<priority> <length>\n<text>" per line, then "end\n".
std::string encode(int result, const std::vector<LogEntry>& lines) {
    std::string text = std::to_string(result) + "\n";
    for (const LogEntry& line : lines) {
        // The length lets a text hold newlines or the word "end": priority 3 with text "ab" gives
        // "3 2\nab", and decode takes exactly two characters before it looks for the next word.
        text += std::to_string(line.priority) + " " + std::to_string(line.text.size()) + "\n" + line.text;
    }
    return text + "end\n";
}

bool decode(const std::string& text, CallerOutcome* outcome) {
    std::istringstream in(text);
    if (!(in >> outcome->result) || in.get() != '\n') return false;
    for (;;) {
        std::string word;
        if (!(in >> word)) return false;
        if (word == "end") return true;
        size_t length = 0;
        // get() takes just the one newline, so blanks that begin the text stay part of it.
        if (!(in >> length) || in.get() != '\n') return false;
        std::string line(length, '\0');
        if (!in.read(&line[0], static_cast<std::streamsize>(length))) return false;
        outcome->lines.push_back({std::stoi(word), line});
    }
}

// Reads one byte from fd within the time; -1 when none came.
int readByte(int fd, int timeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    for (;;) {
        int ready = poll(&pfd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        unsigned char byte = 0;
        ssize_t got = read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        return got == 1 ? byte : -1;
    }
}

}  // namespace

ReplaceCaller::ReplaceCaller(const CallerSetting& setting, const std::string& list, bool mms) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of any program the child executes; one that outlived the child
    // with the write end open would hold back the end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        LibrarySettings settings(setting.v4Tool, setting.v6Tool);
        settings.timeLimitMs(setting.timeLimitMs);
        settings.dataInterfaces(kOneInterface);
        LogCapture capture;
        int result = mms ? replaceMmsBlacklist(list.c_str()) : replaceDataBlacklist(list.c_str());
        writeAll(fds[1], encode(result, capture.lines()));
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run and flush here too.
        _exit(0);
    }
    // While the parent kept this end open, readUntilEnd would never see end of file.
    close(fds[1]);
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        close(fds[0]);
        return;
    }
    fromChild_ = fds[0];
}

ReplaceCaller::~ReplaceCaller() {
    if (fromChild_ >= 0) close(fromChild_);
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        reap(pid_);
    }
}

// After a timeout the bytes so far stay in received_, so a later call goes on from there, and
// finish may follow waitEnded.
bool ReplaceCaller::readUntilEnd(int timeoutMs) {
    if (ended_) return true;
    if (fromChild_ < 0) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd pfd{fromChild_, POLLIN, 0};
        // Once the time is used up, poll still looks with a wait of 0, so data already in the pipe
        // is taken.
        int ready = poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[4096];
        ssize_t got = read(fromChild_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        received_.append(chunk, static_cast<size_t>(got));
    }
    // The pipe is closed: the child has exited, or is about to.
    reap(pid_);
    // From here the pid may belong to another process, so the destructor must not signal it.
    ended_ = true;
    return true;
}

bool ReplaceCaller::waitEnded(int timeoutMs) { return readUntilEnd(timeoutMs); }

CallerOutcome ReplaceCaller::finish(int timeoutMs) {
    CallerOutcome outcome;
    if (!readUntilEnd(timeoutMs)) {
        ADD_FAILURE() << "the caller in process " << pid_ << " did not end within " << timeoutMs << " ms";
        return outcome;
    }
    outcome.finished = decode(received_, &outcome);
    if (!outcome.finished) ADD_FAILURE() << "the caller sent no whole outcome: \"" << received_ << "\"";
    return outcome;
}

Holder::Holder(bool (*hold)(const std::string&), const std::string& argument) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const char answer = hold(argument) ? 'y' : 'n';
        writeAll(fds[1], std::string(1, answer));
        // pause returns after a handled signal, and leaving the loop would end the process and
        // release what it holds.
        for (;;) pause();
    }
    close(fds[1]);
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
    } else {
        // An 'n', a child that died before answering and a minute of silence all leave holding_
        // false.
        holding_ = readByte(fds[0], 60000) == 'y';
    }
    close(fds[0]);
}

Holder::~Holder() { kill(); }

void Holder::kill() {
    // Makes a second call harmless; ::kill with -1 would signal every process it is permitted to.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap(pid_);
    pid_ = -1;
    holding_ = false;
}

}  // namespace zuv_test
