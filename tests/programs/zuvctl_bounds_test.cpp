// zuvctl within bounds: show obeys the time limit, and a list command takes
// a list longer than any argument may be from standard input or a file.
#include "child_capture.h"
#include "library_settings.h"
#include "netns.h"
#include "tool_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

using Args = std::vector<std::string>;

// A scratch directory, removed with what it holds.
struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/zuvctl-bounds-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~Scratch() {
        if (!path.empty()) system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

ChildResult zuvctl(Args args) {
    args.insert(args.begin(), {ZUVCTL_BIN, "--lock", privateLockPath()});
    return runCapture(args);
}

// A listing that never ends (a tool behind a lock it waits for without
// bound) is killed at the limit, and the family is not read.
TEST(ZuvctlBounds, ShowObeysTheTimeLimit) {
    Scratch dir;
    const std::string hang = dir.path + "/iptables";
    {
        std::ofstream script(hang);
        script << "#!/bin/sh\nexec sleep 60\n";
    }
    ASSERT_EQ(chmod(hang.c_str(), 0755), 0);
    const auto start = std::chrono::steady_clock::now();
    ChildResult run = zuvctl({"--iptables", hang, "--ip6tables", hang, "--time-limit", "300", "show"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "IPv4: not read\nIPv6: not read\n");
    EXPECT_EQ(run.err, "zuvctl: show: " + hang + " -w -S timed out after 300 ms\nzuvctl: show: " + hang +
                           " -w -S timed out after 300 ms\n");
}

// Far longer than one argument may be (128 KiB): 30,000 uids.
std::string longList() {
    std::string list;
    for (int i = 0; i < 30000; ++i) list += (i ? "|" : "") + std::to_string(100000 + 3 * i);
    return list;
}

class ZuvctlLongList : public ::testing::Test {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        inside_ = std::make_unique<FreshNamespace>();
        ASSERT_TRUE(inside_->ok());
    }
    void TearDown() override { inside_.reset(); }
    static Args tools() { return {"--iptables", legacyBackend().ipv4.tool, "--ip6tables", legacyBackend().ipv6.tool}; }

private:
    // Its long list holds the tools' lock for seconds; other programs' tools
    // must not wait for it.
    PrivateToolLock toolLock_;
    std::unique_ptr<FreshNamespace> inside_;
};

TEST_F(ZuvctlLongList, TakesTheListFromStandardInputOrAFile) {
    Scratch dir;
    const std::string file = dir.path + "/uids";
    const std::string list = longList();
    ASSERT_GT(list.size(), 128u * 1024);
    {
        std::ofstream out(file);
        out << list << "\n";
    }
    std::string command = std::string(ZUVCTL_BIN) + " --lock " + privateLockPath();
    for (const std::string& arg : tools()) command += " " + arg;
    ChildResult fromStdin = runCapture({"/bin/sh", "-c", command + " replace-data - < " + file});
    EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err.substr(0, 2000);
    Args check = tools();
    check.insert(check.end(), {"check-data", "--file", file});
    ChildResult checked = zuvctl(check);
    EXPECT_EQ(checked.exitCode, 0) << checked.err.substr(0, 2000);
    // And one uid fewer is not in force.
    {
        std::ofstream out(file);
        out << list.substr(0, list.rfind('|'));
    }
    EXPECT_EQ(zuvctl(check).exitCode, 1);
    Args missing = tools();
    missing.insert(missing.end(), {"replace-mms", "--file", dir.path + "/absent"});
    ChildResult refused = zuvctl(missing);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, "zuvctl: cannot open " + dir.path + "/absent: No such file or directory\n");
}

}  // namespace
}  // namespace zuv_test
