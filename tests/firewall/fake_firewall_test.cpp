// The fake firewall tool's own promises that the replace-path tests stand
// on: which runs read and record their stdin, and what "cat", "noread",
// "hang" and "closeout" do. Run through the launcher, as the library runs it.
#include "fake_firewall.h"
#include "log_capture.h"
#include "platform/process_launcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using zuv_test::Argv;
using zuv_test::FakeFirewall;
using zuv_test::LogCapture;

// gtest builds a new fixture for each test, so every test works with its own FakeFirewall and its
// own LogCapture.
class Fake : public ::testing::Test {
protected:
    FakeFirewall fw;
    LogCapture log;

    // args is taken by value because argv needs writable char pointers; they point into this copy,
    // which stays in place until launch returns. The closing nullptr ends the list.
    zuv::LaunchResult run(Argv args, const zuv::LaunchOptions& options) {
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        return zuv::launch(argv.data(), options);
    }
    // options holds only the address of input, so the string must outlive the launch; a temporary
    // such as "" lasts until the calling expression ends.
    zuv::LaunchResult runWithInput(const Argv& args, const std::string& input) {
        zuv::LaunchOptions options;
        options.input = &input;
        return run(args, options);
    }
};

// Each run adds one entry to inputs(), so runs and inputs pair up by position. The first alone
// holds text: the second meets noread through its word "second", the third is no restore run, and
// the fourth was given an empty string.
TEST_F(Fake, RestoreRunsRecordTheirInputOtherRunsNone) {
    const std::string text = "*filter\n:blacklist-data - [0:0]\nCOMMIT\n";
    fw.script({"~second\tnoread"});
    EXPECT_TRUE(runWithInput({fw.v4Restore(), "--noflush", "-w"}, text).status.succeeded());
    EXPECT_TRUE(runWithInput({fw.v6Restore(), "--noflush", "second"}, text).status.succeeded());
    EXPECT_TRUE(runWithInput({fw.v4(), "-S"}, text).status.succeeded());
    EXPECT_TRUE(runWithInput({fw.v6Restore(), "-w"}, "").status.succeeded());
    EXPECT_EQ(fw.runs(), (std::vector<Argv>{{fw.v4Restore(), "--noflush", "-w"},
                                            {fw.v6Restore(), "--noflush", "second"},
                                            {fw.v4(), "-S"},
                                            {fw.v6Restore(), "-w"}}));
    EXPECT_EQ(fw.inputs(), (std::vector<std::string>{text, "", "", ""}));
}

TEST_F(Fake, SaveRunsPrintAScriptedFileWhole) {
    const std::string listing = "*filter\n:OUTPUT ACCEPT [0:0]\n-A OUTPUT -j blacklist-data\nCOMMIT\n";
    const std::string path = fw.v4() + ".listing";
    std::ofstream(path) << listing;
    fw.script({"*\tcat\t" + path, "*\texit\t0"});
    std::string captured;
    zuv::LaunchOptions options;
    options.output = zuv::ChildOutput::Capture;
    options.captured = &captured;
    zuv::LaunchResult result = run({fw.v4Save(), "-t", "filter"}, options);
    EXPECT_TRUE(result.status.succeeded());
    EXPECT_EQ(captured, listing);
    // Captured output goes to the string alone, with no copy in the log.
    EXPECT_TRUE(log.lines().empty());
}

// The input must be recorded before the hang begins, because signal 9 cannot be caught and leaves
// the tool no chance to write anything afterwards.
TEST_F(Fake, HangingRestoreHasReadItsInputWhenTheLimitEndsIt) {
    fw.script({"*\thang"});
    zuv::LaunchOptions options;
    const std::string text = "*filter\nCOMMIT\n";
    options.input = &text;
    options.timeLimitMs = 300;
    zuv::LaunchResult result = run({fw.v4Restore(), "-w"}, options);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.status.describe(), "killed by signal 9");
    EXPECT_EQ(fw.inputs(), std::vector<std::string>{text});
}

// What it prints after "closeout" goes nowhere, and the run goes on to its
// scripted end.
TEST_F(Fake, CloseoutEndsTheOutputNotTheRun) {
    // Exit status 3 comes from the last step, so it shows that the script ran on past closeout.
    // The word "after" goes to both stdout and stderr, and neither reaches the log.
    fw.script({"*\tout\tbefore", "*\tcloseout", "*\tout\tafter", "*\terr\tafter", "*\texit\t3"});
    zuv::LaunchResult result = run({fw.v4(), "-S"}, zuv::LaunchOptions{});
    EXPECT_EQ(result.status.describe(), "exited with 3");
    EXPECT_EQ(log.lines(), std::vector<zuv_test::LogEntry>{zuv_test::info("before")});
}

}  // namespace
