/*
 * Builds a temporary directory of firewall tools in which single tools can be replaced by shell
 * scripts that stop at a gate. ToolDir links each tool name to the backend's real tool, and wrap
 * swaps a link for a script. A Gate joins script and test by two fifos: the script writes to
 * NAME.reached and then blocks reading NAME.go, while the test calls waitReached and then open.
 * The Gate must exist before the script gets there, since the script makes no fifos itself.
 */
#include "tool_wrappers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zuv_test {
namespace {

namespace fs = std::filesystem;

const char* const kNames[] = {"iptables", "iptables-save", "iptables-restore",
                              "ip6tables", "ip6tables-save", "ip6tables-restore"};

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// ok_ turns true only when all six links exist. After a failed mkdtemp dir_ stays empty, which
// tells the destructor that there is nothing to remove.
ToolDir::ToolDir(const Backend& backend) : v4Real_(backend.ipv4), v6Real_(backend.ipv6) {
    char pattern[] = "/tmp/zuv-tools-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return;
    }
    dir_ = pattern;
    for (const char* name : kNames) {
        std::error_code error;
        fs::create_symlink(realOf(name), dir_ + "/" + name, error);
        if (error) {
            ADD_FAILURE() << "link " << name << ": " << error.message();
            return;
        }
    }
    ok_ = true;
}

// The name picks the family by its start and the tool by its end: "ip6tables-save" gives
// v6Real_.save, and plain "iptables" gives v4Real_.tool.
const std::string& ToolDir::realOf(const std::string& name) const {
    const FamilyTools& family = startsWith(name, "ip6tables") ? v6Real_ : v4Real_;
    if (endsWith(name, "-save")) return family.save;
    if (endsWith(name, "-restore")) return family.restore;
    return family.tool;
}

ToolDir::~ToolDir() {
    if (dir_.empty()) return;
    std::error_code ignored;
    // A test that stopped early leaves a script blocked at its gate, and
    // removing the fifo would not wake it.
    for (const auto& entry : fs::directory_iterator(dir_, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".go") != 0) continue;
        // Without O_NONBLOCK this open would hang on a gate where no script is reading; with it,
        // the open fails and the gate is skipped.
        int fd = ::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t wrote = write(fd, "\n", 1);
        static_cast<void>(wrote);  // nothing more to do for one that is gone
        close(fd);
    }
    fs::remove_all(dir_, ignored);
}

// The body is shell text that may use $REAL, $IPTABLES, $IP6TABLES and $DIR. Its helper gate NAME
// stops the script until the test opens that gate; once NAME succeeds only for the first caller,
// because mkdir fails when the directory exists.
void ToolDir::wrap(const std::string& name, const std::string& body) {
    // iptables-restore -> /usr/sbin/iptables-legacy-restore, and so on.
    const std::string& real = realOf(name);
    const std::string path = dir_ + "/" + name;
    std::error_code error;
    // The name is at first a symlink to the real tool. Opening it for writing would follow the
    // link and write over that tool, so the link goes first.
    fs::remove(path, error);
    std::ofstream script(path);
    script << "#!/bin/sh\n"
           << "REAL='" << real << "'\n"
           << "IPTABLES='" << v4Real_.tool << "'\n"
           << "IP6TABLES='" << v6Real_.tool << "'\n"
           << "DIR='" << dir_ << "'\n"
           << "gate() { echo \"$1\" > \"$DIR/$1.reached\"; read _ < \"$DIR/$1.go\"; }\n"
           << "once() { mkdir \"$DIR/$1.once\" 2>/dev/null; }\n"
           << body << "\n";
    // Closing flushes the script, so the check below also sees a write that failed late.
    script.close();
    if (!script) ADD_FAILURE() << "writing " << path;
    fs::permissions(path, fs::perms::owner_all, error);
    if (error) ADD_FAILURE() << "chmod " << path << ": " << error.message();
}

Gate::Gate(const ToolDir& dir, const std::string& name)
    : reached_(dir.path() + "/" + name + ".reached"), go_(dir.path() + "/" + name + ".go") {
    if (mkfifo(reached_.c_str(), 0600) != 0 || mkfifo(go_.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo in " << dir.path() << ": " << strerror(errno);
        return;
    }
    // Held open for reading from the start, so that the script's write never
    // waits for the test, and a poll tells when it came.
    reachedFd_ = ::open(reached_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reachedFd_ < 0) ADD_FAILURE() << "open " << reached_ << ": " << strerror(errno);
}

// The fifos themselves stay behind and go with the ToolDir's directory.
Gate::~Gate() {
    if (reachedFd_ >= 0) close(reachedFd_);
}

bool Gate::waitReached(int timeoutMs) {
    if (reachedFd_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd pfd{reachedFd_, POLLIN, 0};
        // Time left is never passed as a negative number, which poll would take as no limit; at 0
        // it still looks once.
        int ready = poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[256];
        // Takes the message out of the fifo, so a later call waits for a new arrival. Arrivals
        // already queued together may count as one.
        ssize_t got = read(reachedFd_, buffer, sizeof buffer);
        if (got > 0) return true;
        if (got < 0 && errno != EAGAIN && errno != EINTR) return false;
        // A writer that came and went without a word: wait on.
        if (left <= 0) return false;
        // Once a writer has closed the fifo, poll returns at once with a hangup, and the loop
        // would spin without this pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool Gate::open(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Fails with ENXIO until the script has the gate open for reading.
        int fd = ::open(go_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // The newline completes the script's read, which lets it go on past the gate.
            bool wrote = write(fd, "\n", 1) == 1;
            close(fd);
            return wrote;
        }
        // The script reports its arrival before it opens this fifo, so ENXIO is expected for a
        // moment after waitReached and is retried until the deadline.
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace zuv_test
