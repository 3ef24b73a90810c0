// The turn's directory and lock file: the walk to them, which searches the
// directories on the way and never reads them, and the turn when the file
// or its directory is removed or replaced while someone holds it.
#include "forked_call.h"
#include "platform/safe_lock_file.h"
#include "platform/turn_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

using zuv::TurnLock;
using zuv::TurnWait;

// A scratch directory of root's, 0700, removed with all it holds.
class ScratchDir {
public:
    ScratchDir() {
        char dir[] = "/tmp/zuv_turn_files.XXXXXX";
        if (mkdtemp(dir) != nullptr) path_ = dir;
    }
    ~ScratchDir() {
        if (!path_.empty()) (void)system(("rm -rf '" + path_ + "'").c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void mustMakeDir(const std::string& path, mode_t mode, uid_t owner) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
}

const char* resultName(TurnWait::Result result) {
    switch (result) {
        case TurnWait::Result::Taken: return "taken";
        case TurnWait::Result::TimedOut: return "timed out";
        case TurnWait::Result::Refused: return "refused";
        case TurnWait::Result::Failed: return "failed";
    }
    return "?";
}

// Root as a policy of search without read leaves it: the mode bits of a
// directory that is not its own hold for it, as they hold for any uid.
bool dropDacCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[capability / 32].effective &= ~(1u << (capability % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// Directories of another uid, 0711 as /data and /data/misc are to a daemon
// on a device: searched, never read, on the way to a lock directory of
// root's.
TEST(TurnFilesWalk, PassesDirectoriesItMaySearchButNotRead) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string outer = scratch.path() + "/data";
    const std::string inner = outer + "/misc";
    const std::string lockDir = inner + "/zuv_data";
    mustMakeDir(outer, 0711, 1000);
    mustMakeDir(inner, 0711, 1000);
    mustMakeDir(lockDir, 0700, 0);
    const std::string path = lockDir + "/replace.lock";

    ForkedAnswer answer = runInForkedChild([&]() -> std::vector<std::string> {
        if (!dropDacCapabilities()) return {"capset failed"};
        // What a walk that opens the directories for reading meets.
        const int reading = open(outer.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const std::string readingOpen = reading >= 0 ? "opened" : strerror(errno);
        if (reading >= 0) close(reading);
        TurnLock turn;
        TurnWait wait = turn.take(path.c_str(), 1000);
        return {readingOpen, resultName(wait.result), wait.problem};
    });
    ASSERT_TRUE(answer.returned) << answer.ending;
    EXPECT_EQ(answer.values, (std::vector<std::string>{"Permission denied", "taken", ""}));
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A process holding the turn (or waiting for it) until killed. Its lines of
// the wait come back through a pipe once the wait has ended.
class TurnProcess {
public:
    TurnProcess(const std::string& path, int waitMs) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            TurnLock turn;
            TurnWait wait = turn.take(path.c_str(), waitMs);
            const std::string text = std::string(resultName(wait.result)) + "|" + wait.holder + "|" + wait.problem;
            (void)!write(fds[1], text.data(), text.size());
            close(fds[1]);
            if (wait.result == TurnWait::Result::Taken) pause();
            _exit(0);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~TurnProcess() {
        kill();
        if (fd_ >= 0) close(fd_);
    }
    TurnProcess(const TurnProcess&) = delete;
    TurnProcess& operator=(const TurnProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until the wait has ended: "taken||", "timed out|pid 812, uid 0|".
    std::string outcome() {
        std::string text;
        char buffer[256];
        ssize_t got;
        while ((got = read(fd_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
        return text;
    }
    // Whether its wait has ended, without waiting for it.
    bool ended() const {
        pollfd pfd{fd_, POLLIN, 0};
        return poll(&pfd, 1, 0) == 1;
    }
    // Whether it has the file open, which it has from before its wait on.
    bool hasOpen(const std::string& path) const {
        for (int fd = 3; fd < 64; ++fd) {
            char link[512];
            const std::string entry = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd);
            const ssize_t length = readlink(entry.c_str(), link, sizeof link);
            if (length > 0 && path == std::string(link, static_cast<size_t>(length))) return true;
        }
        return false;
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        (void)waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

std::string heldBy(pid_t pid) { return "timed out|pid " + std::to_string(pid) + ", uid 0|"; }

// The file gone or another in its place while one caller holds the turn:
// the next caller makes (or finds) a new file, and still waits for the
// holder.
TEST(TurnFilesRace, ALockFileRemovedOrReplacedWhileHeldMakesNoSecondHolder) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string path = scratch.path() + "/replace.lock";
    TurnProcess holder(path, 1000);
    ASSERT_EQ(holder.outcome(), "taken||");

    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(TurnProcess(path, 300).outcome(), heldBy(holder.pid())) << "after the file was removed";
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << "the next caller made no new file";

    const std::string other = scratch.path() + "/other";
    ASSERT_EQ(close(open(other.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
    ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(TurnProcess(path, 300).outcome(), heldBy(holder.pid())) << "after the file was replaced";

    holder.kill();
    EXPECT_EQ(TurnProcess(path, 1000).outcome(), "taken||");
}

// A waiter that opened the turn's directory before it was renamed away and
// another made in its place: once the holder has gone, the old directory's
// flock is free, but the waiter must not hold it beside the caller that
// took the new directory's: it starts again on the new one, and waits.
TEST(TurnFilesRace, AWaiterOnADirectoryRenamedAwayStartsAgainOnTheNewOne) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string dir = scratch.path() + "/zuv_data";
    mustMakeDir(dir, 0700, 0);
    const std::string path = dir + "/replace.lock";
    TurnProcess first(path, 1000);
    ASSERT_EQ(first.outcome(), "taken||");
    TurnProcess waiter(path, 60000);
    auto waitUntilOpen = [&waiter](const std::string& file) {
        for (int i = 0; i < 30000 && !waiter.hasOpen(file); ++i) usleep(1000);
        return waiter.hasOpen(file);
    };
    ASSERT_TRUE(waitUntilOpen(path));

    ASSERT_EQ(rename(dir.c_str(), (dir + ".old").c_str()), 0);
    ASSERT_TRUE(waiter.hasOpen(dir + ".old/replace.lock"));
    mustMakeDir(dir, 0700, 0);
    TurnProcess second(path, 1000);
    ASSERT_EQ(second.outcome(), "taken||");
    first.kill();

    EXPECT_TRUE(waitUntilOpen(path)) << "the waiter did not start again on the new directory";
    EXPECT_FALSE(waiter.ended()) << waiter.outcome();
    second.kill();
    EXPECT_EQ(waiter.outcome(), "taken||");
}

}  // namespace
}  // namespace zuv_test
