// The replace turn's lock file: where it may be, who may take it, and how
// long a caller waits for it.
#include "families.h"
#include "launch_recorder.h"
#include "library_settings.h"
#include "log_capture.h"
#include "netns.h"
#include "replace_caller.h"
#include "replace_lock.h"
#include "tool_lock.h"
#include "zuv_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zuv_test {
namespace {

using Log = std::vector<LogEntry>;
constexpr uid_t kAppUid = 10001;

// A scratch directory of root's, 0700, removed with all it holds.
class ScratchDir {
public:
    ScratchDir() {
        char dir[] = "/tmp/zuv_turn_test.XXXXXX";
        if (mkdtemp(dir) != nullptr) path_ = dir;
    }
    ~ScratchDir() {
        if (!path_.empty()) system(("rm -rf '" + path_ + "'").c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Each case makes its own tree in the scratch directory and says where the
// lock file is to be, and the reason the call gives for refusing it.
struct RefusalCase {
    const char* name;
    std::function<void(const std::string& root)> make;
    std::function<std::string(const std::string& root)> lockPath;
    std::function<std::string(const std::string& root)> reason;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

void mustMakeDir(const std::string& path, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}
void mustMakeFile(const std::string& path, mode_t mode) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    close(fd);
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

const std::vector<RefusalCase> kRefusals = {
    {"missingDirectory", [](const std::string&) {}, [](const std::string& r) { return r + "/absent/replace.lock"; },
     [](const std::string& r) { return "directory " + r + "/absent is missing"; }},
    {"directoryOfAnApp",
     [](const std::string& r) {
         mustMakeDir(r + "/d", 0700);
         ASSERT_EQ(chown((r + "/d").c_str(), kAppUid, kAppUid), 0);
     },
     [](const std::string& r) { return r + "/d/replace.lock"; },
     [](const std::string& r) { return "directory " + r + "/d is not owned by root"; }},
    {"directoryWritableByGroup", [](const std::string& r) { mustMakeDir(r + "/d", 0770); },
     [](const std::string& r) { return r + "/d/replace.lock"; },
     [](const std::string& r) { return "directory " + r + "/d is writable by group or others"; }},
    {"directoryWritableByAll", [](const std::string& r) { mustMakeDir(r + "/d", 01777); },
     [](const std::string& r) { return r + "/d/replace.lock"; },
     [](const std::string& r) { return "directory " + r + "/d is writable by group or others"; }},
    {"symlinkOnTheWay",
     [](const std::string& r) {
         mustMakeDir(r + "/real", 0700);
         ASSERT_EQ(symlink((r + "/real").c_str(), (r + "/link").c_str()), 0);
     },
     [](const std::string& r) { return r + "/link/replace.lock"; },
     [](const std::string& r) { return "directory " + r + "/link is a symlink"; }},
    {"fileIsASymlink",
     [](const std::string& r) {
         mustMakeFile(r + "/target", 0600);
         ASSERT_EQ(symlink((r + "/target").c_str(), (r + "/replace.lock").c_str()), 0);
     },
     [](const std::string& r) { return r + "/replace.lock"; },
     [](const std::string& r) { return "lock file " + r + "/replace.lock is a symlink"; }},
    {"fileOfAnApp",
     [](const std::string& r) {
         mustMakeFile(r + "/replace.lock", 0600);
         ASSERT_EQ(chown((r + "/replace.lock").c_str(), kAppUid, kAppUid), 0);
     },
     [](const std::string& r) { return r + "/replace.lock"; },
     [](const std::string& r) {
         return "lock file " + r + "/replace.lock is not root's alone: owner uid 10001, group 10001, mode 0600";
     }},
    {"fileWritableByAll", [](const std::string& r) { mustMakeFile(r + "/replace.lock", 0666); },
     [](const std::string& r) { return r + "/replace.lock"; },
     [](const std::string& r) {
         return "lock file " + r + "/replace.lock is not root's alone: owner uid 0, group 0, mode 0666";
     }},
    // A read-only descriptor takes a flock and a record lock: a file anyone
    // else may open at all is refused.
    {"fileReadableByAll", [](const std::string& r) { mustMakeFile(r + "/replace.lock", 0644); },
     [](const std::string& r) { return r + "/replace.lock"; },
     [](const std::string& r) {
         return "lock file " + r + "/replace.lock is not root's alone: owner uid 0, group 0, mode 0644";
     }},
    {"fileReadableByOthers", [](const std::string& r) { mustMakeFile(r + "/replace.lock", 0604); },
     [](const std::string& r) { return r + "/replace.lock"; },
     [](const std::string& r) {
         return "lock file " + r + "/replace.lock is not root's alone: owner uid 0, group 0, mode 0604";
     }},
    {"fileReadableByAnAppsGroup",
     [](const std::string& r) {
         mustMakeFile(r + "/replace.lock", 0640);
         ASSERT_EQ(chown((r + "/replace.lock").c_str(), 0, kAppUid), 0);
     },
     [](const std::string& r) { return r + "/replace.lock"; },
     [](const std::string& r) {
         return "lock file " + r + "/replace.lock is not root's alone: owner uid 0, group 10001, mode 0640";
     }},
    {"fileOfAnAppReadOnly",
     [](const std::string& r) {
         mustMakeFile(r + "/replace.lock", 0400);
         ASSERT_EQ(chown((r + "/replace.lock").c_str(), kAppUid, 0), 0);
     },
     [](const std::string& r) { return r + "/replace.lock"; },
     [](const std::string& r) {
         return "lock file " + r + "/replace.lock is not root's alone: owner uid 10001, group 0, mode 0400";
     }},
    {"fileExecutableByGroup", [](const std::string& r) { mustMakeFile(r + "/replace.lock", 0610); },
     [](const std::string& r) { return r + "/replace.lock"; },
     [](const std::string& r) {
         return "lock file " + r + "/replace.lock is not root's alone: owner uid 0, group 0, mode 0610";
     }},
    // Its directory's flock is the turn: no one else may open it either.
    {"directoryReadableByAll", [](const std::string& r) { mustMakeDir(r + "/d", 0755); },
     [](const std::string& r) { return r + "/d/replace.lock"; },
     [](const std::string& r) { return "directory " + r + "/d is readable by group or others (mode 0755)"; }},
    {"directoryReadableByGroup", [](const std::string& r) { mustMakeDir(r + "/d", 0750); },
     [](const std::string& r) { return r + "/d/replace.lock"; },
     [](const std::string& r) { return "directory " + r + "/d is readable by group or others (mode 0750)"; }},
    {"fileIsAFifo", [](const std::string& r) { ASSERT_EQ(mkfifo((r + "/replace.lock").c_str(), 0600), 0); },
     [](const std::string& r) { return r + "/replace.lock"; },
     [](const std::string& r) { return "lock file " + r + "/replace.lock is not a regular file"; }},
    {"fileIsADirectory", [](const std::string& r) { mustMakeDir(r + "/replace.lock", 0700); },
     [](const std::string& r) { return r + "/replace.lock"; },
     [](const std::string& r) { return "lock file " + r + "/replace.lock is not a regular file"; }},
    {"relativePath", [](const std::string&) {}, [](const std::string&) { return std::string("replace.lock"); },
     [](const std::string&) { return std::string("lock path \"replace.lock\" is not an absolute path to a file"); }},
    {"dotDotOnTheWay", [](const std::string& r) { mustMakeDir(r + "/d", 0700); },
     [](const std::string& r) { return r + "/d/../replace.lock"; },
     [](const std::string& r) { return "lock path \"" + r + "/d/../replace.lock\" holds \".\" or \"..\""; }},
};

class LockFileRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LockFileRefusal, RefusesEveryCallWithNothingRunAndOneLine) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    GetParam().make(scratch.path());
    LaunchRecorder launcher;
    LogCapture log;
    LibrarySettings settings;
    settings.lockPath(GetParam().lockPath(scratch.path()));

    EXPECT_EQ(replaceDataBlacklist("10001"), 0);
    EXPECT_EQ(checkMmsBlacklist("10001"), 0);

    EXPECT_TRUE(launcher.runs().empty());
    const std::string reason = GetParam().reason(scratch.path());
    EXPECT_EQ(log.lines(), (Log{error("replaceDataBlacklist: refused the turn: " + reason + "; firewall unchanged"),
                                error("checkMmsBlacklist: refused the turn: " + reason + "; firewall unchanged")}));
}

INSTANTIATE_TEST_SUITE_P(Cases, LockFileRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(LockFile, AMissingFileInASafeDirectoryIsCreatedRootsAnd0600) {
    ScratchDir scratch;
    LaunchRecorder launcher;
    LogCapture log;
    LibrarySettings settings;
    const std::string path = scratch.path() + "/replace.lock";
    settings.lockPath(path);
    umask(0);  // what the caller's umask allows is not what the file gets
    checkMmsBlacklist("");  // the recorder's read of nothing fails the check; the turn was taken
    umask(022);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
}

// Runs as an app on a lock file it may read: takes its flock and a read
// lock on all of it, which is all a read-only descriptor allows and all it
// would take to hold the turn or the tickets. True when it holds both.
bool holdAsAnAppWhatItMayRead(const std::string& lockPath) {
    if (setresgid(kAppUid, kAppUid, kAppUid) != 0 || setresuid(kAppUid, kAppUid, kAppUid) != 0) return false;
    int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_SETLK, &lock) == 0;
}

// An app that can open the file holds it as far as a read-only descriptor
// goes, and still makes no call wait: the file is refused, never used.
TEST(LockFile, AnAppHoldingAFileItMayReadMakesNoCallWait) {
    const std::pair<mode_t, gid_t> files[] = {{0644, 0}, {0604, 0}, {0640, kAppUid}};
    for (const auto& file : files) {
        ScratchDir scratch;
        const std::string path = scratch.path() + "/replace.lock";
        mustMakeFile(path, file.first);
        ASSERT_EQ(chown(path.c_str(), 0, file.second), 0);
        ASSERT_EQ(chmod(scratch.path().c_str(), 0711), 0);
        Holder app(holdAsAnAppWhatItMayRead, path);
        ASSERT_TRUE(app.holding()) << std::oct << file.first;
        LaunchRecorder launcher;
        LogCapture log;
        LibrarySettings settings;
        settings.lockPath(path);
        settings.timeLimitMs(1000);

        EXPECT_EQ(checkMmsBlacklist("10001"), 0);
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.first));
        EXPECT_EQ(log.lines(), (Log{error("checkMmsBlacklist: refused the turn: lock file " + path +
                                          " is not root's alone: owner uid 0, group " + std::to_string(file.second) +
                                          ", mode " + mode + "; firewall unchanged")}));
        EXPECT_TRUE(launcher.runs().empty());
    }
}

// The turn as it reaches the tools: only the tools of the call holding it.
TEST(LockFile, ReachesTheCallsToolsAndNoOtherLaunch) {
    LaunchRecorder launcher;
    LogCapture log;
    EXPECT_EQ(replaceMmsBlacklist("10001"), 0);  // the recorder's save prints nothing: a failed read
    ASSERT_EQ(launcher.recorded().size(), 1u);
    EXPECT_GE(launcher.recorded()[0].keptDescriptor, 3);
    DataCtl ctl;
    std::string list = "10001";
    ctl.enableMms(&list[0]);
    for (size_t i = 1; i < launcher.recorded().size(); ++i) {
        EXPECT_EQ(launcher.recorded()[i].keptDescriptor, -1) << "per-rule run " << i;
    }
}

// ---- On the real tools ----

class RealTurn : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        ns_ = std::make_unique<FreshNamespace>();
        ASSERT_TRUE(ns_->ok());
        settings_.tools(GetParam());
        v4 = ipv4Of(GetParam());
        v6 = ipv6Of(GetParam());
    }
    void TearDown() override { ns_.reset(); }
    CallerSetting plain(int timeLimitMs) const { return {v4.tool, v6.tool, timeLimitMs}; }

    LogCapture log;
    // The short limits below must not wait on the tools of other programs.
    PrivateToolLock toolLock;
    Family v4;
    Family v6;
    LibrarySettings settings_;

private:
    std::unique_ptr<FreshNamespace> ns_;
};

// Runs as an app: binds the name the turn once was, for every socket type,
// and tries every file the library uses (the lock file, a new file beside
// it, its directory). True when it bound the names and no file opened.
bool squatAsAnApp(const std::string& lockPath) {
    if (setresgid(kAppUid, kAppUid, kAppUid) != 0 || setresuid(kAppUid, kAppUid, kAppUid) != 0) return false;
    for (int type : {SOCK_STREAM, SOCK_DGRAM, SOCK_SEQPACKET}) {
        int fd = socket(AF_UNIX, type, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const char name[] = "zuv_data.replace";
        memcpy(address.sun_path + 1, name, sizeof name - 1);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof name)) != 0) {
            return false;
        }
        if (type != SOCK_DGRAM) listen(fd, 1);
    }
    const std::string dir = lockPath.substr(0, lockPath.rfind('/'));
    for (const std::string& path : {lockPath, dir + "/replace.lock.queue", dir + "/other"}) {
        for (int flags : {O_RDONLY, O_RDWR | O_CREAT, O_WRONLY | O_CREAT | O_TRUNC}) {
            int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
            if (fd >= 0) {
                flock(fd, LOCK_EX | LOCK_NB);
                return false;
            }
        }
    }
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) return false;
    return true;
}

TEST_P(RealTurn, AnAppSquattingEveryNameAndFileMakesNoCallWait) {
    ASSERT_EQ(replaceDataBlacklist("10005"), 1);  // the lock file exists, as it will on a device
    Holder squatter(squatAsAnApp, privateLockPath());
    ASSERT_TRUE(squatter.holding()) << "the app could open a file of the library's, or bind no name";
    log.clear();

    // A limit short enough that any wait for the squatter would fail the call.
    settings_.timeLimitMs(1000);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(replaceDataBlacklist("10001|10002"), 1) << round;
        EXPECT_EQ(checkDataBlacklist("10001|10002"), 1) << round;
        EXPECT_EQ(replaceMmsBlacklist("10001"), 1) << round;
        EXPECT_EQ(checkMmsBlacklist("10001"), 1) << round;
    }
    for (const LogEntry& line : log.lines()) EXPECT_EQ(line.priority, 4) << line.text;
}

// A wait given up lasts the whole limit and says so: a bound cut short (to
// a tenth, say) fails here, whatever its line claims.
TEST_P(RealTurn, AWaitGivenUpLastsItsWholeLimitAndNamesTheHolder) {
    Holder holder(holdReplaceLockForever, privateLockPath());
    ASSERT_TRUE(holder.holding());
    for (int limit : {1500, 3000}) {
        const auto start = std::chrono::steady_clock::now();
        CallerOutcome outcome = ReplaceCaller(plain(limit), "20001").finish();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        EXPECT_EQ(outcome.result, 0);
        EXPECT_GE(waited, limit) << "the call gave up before its limit";
        EXPECT_EQ(outcome.lines, (Log{error("replaceDataBlacklist: waited " + std::to_string(limit) +
                                            " ms for the turn, held by pid " + std::to_string(holder.pid()) +
                                            ", uid 0; firewall unchanged")}));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, RealTurn, ::testing::ValuesIn(realBackends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

}  // namespace
}  // namespace zuv_test
