// zuvctl as its users run it: usage errors, exit codes, and blocking,
// lifting and showing against the real iptables in a private namespace.
#include "child_capture.h"
#include "netns.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

using Args = std::vector<std::string>;

// Runs the built zuvctl and captures its exit code, stdout and stderr apart. A failed start is
// recorded as a test failure here, but the result is still returned, so callers carry on to their
// own checks.
ChildResult zuvctl(const Args& args) {
    Args argv = {ZUVCTL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult run = runCapture(argv);
    EXPECT_TRUE(run.started) << run.out;
    return run;
}

// Shown in test names as the command line it stands for.
void printArgs(const Args& args, std::ostream* out) {
    *out << "zuvctl";
    // The quotes keep an empty argument visible: {"mms", ""} prints as zuvctl 'mms' ''.
    for (const std::string& arg : args) *out << " '" << arg << "'";
}

// The text after the final line break, or an empty string when there are no lines, so that a
// silent run can be compared without reading past an empty vector.
std::string lastLine(const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    return lines.empty() ? "" : lines.back();
}

// Bad usage: exit 2, nothing on stdout, one line on stderr naming the
// reason. None of these reaches a firewall tool.
struct UsageCase {
    Args args;
    // Only the start of the reason, without the "zuvctl: " that every message carries; the rest
    // may hold a hint or the loader's own words.
    std::string reasonPrefix;
};

void PrintTo(const UsageCase& c, std::ostream* out) { printArgs(c.args, out); }

class ZuvctlUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ZuvctlUsage, ExitsTwoWithOneLineReason) {
    ChildResult run = zuvctl(GetParam().args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    // rfind with position 0 can match only at the very start, which makes this a test for a
    // prefix; 0 is the result when it matches.
    EXPECT_EQ(run.err.rfind("zuvctl: " + GetParam().reasonPrefix, 0), 0u) << run.err;
    EXPECT_EQ(splitLines(run.err).size(), 1u) << run.err;
}

// The rows down to the empty --ip6tables path fail while the arguments are parsed, before any
// library is loaded. The last two parse well and fail in loading, which gives exit code 2 as well.
// A --lib with its path and nothing more still counts as no command, since an option's value is
// never taken for one.
INSTANTIATE_TEST_SUITE_P(
    Table, ZuvctlUsage,
    ::testing::Values(UsageCase{{}, "no command given"},
                      UsageCase{{"--lib", ZUV_DATA_LIBRARY}, "no command given"},
                      UsageCase{{"block", "10001"}, "unknown command block"},
                      UsageCase{{"data"}, "data takes one UIDS argument"},
                      UsageCase{{"mms", "10001", "10002"}, "mms takes one UIDS argument"},
                      UsageCase{{"show", "10001"}, "show takes no argument"},
                      UsageCase{{"--frob", "show"}, "unknown option --frob"},
                      UsageCase{{"--iptables"}, "--iptables needs a path"},
                      UsageCase{{"--ip6tables", "", "show"}, "--ip6tables needs a path"},
                      UsageCase{{"--lib", "/nonexistent/libzuv_data.so", "show"},
                                "cannot load /nonexistent/libzuv_data.so: "},
                      // Loads, but is not the library: refused before any call.
                      UsageCase{{"--lib", LIBLOG_LIBRARY, "show"},
                                std::string(LIBLOG_LIBRARY) + ": library has no symbol initZuvDataCtl"}));

// Help is answered before the library is loaded and goes to stdout as a result, so stderr stays
// empty.
TEST(Zuvctl, HelpPrintsUsageAndSucceeds) {
    ChildResult run = zuvctl({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("usage: zuvctl [--lib PATH] [--iptables PATH] [--ip6tables PATH] COMMAND [UIDS]\n", 0), 0u);
    EXPECT_EQ(run.err, "");
}

// The library's verdict becomes the exit code. Stand-in tools that always
// succeed or always fail keep these off any firewall.
struct OutcomeCase {
    Args args;
    // 0 or 1 here: these command lines are well formed and the library loads, so 2 would mean the
    // run never got as far as the tool.
    int exitCode;
    std::string lastErrLineEnd;  // liblog puts time and pid before a log line's text
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { printArgs(c.args, out); }

class ZuvctlOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ZuvctlOutcome, ExitCodeFollowsTheLibrary) {
    ChildResult run = zuvctl(GetParam().args);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
    std::string last = lastLine(run.err);
    const std::string& end = GetParam().lastErrLineEnd;
    // The size is compared first because the subtraction is unsigned: with a shorter last line it
    // would wrap round, and compare would throw for a position past the end.
    EXPECT_TRUE(last.size() >= end.size() && last.compare(last.size() - end.size(), end.size(), end) == 0)
        << "last stderr line: " << last << "\nexpected it to end with: " << end;
}

// With /bin/true each rule seems to succeed, so the last log line is the last rule added: for
// "10001|10002" that is uid 10002 on usb+, which shows that the whole list was worked through.
// With /bin/false even an empty MMS list fails, as lifting a block runs the tool too. The two show
// rows tell a tool that ran and failed from one that could not be started.
INSTANTIATE_TEST_SUITE_P(
    Table, ZuvctlOutcome,
    ::testing::Values(
        OutcomeCase{{"--iptables", "/bin/true", "data", "10001|10002"}, 0,
                    "runIptablesCmd /bin/true -A blacklist-data -m owner --uid-owner 10002 -o usb+ -j REJECT"},
        OutcomeCase{{"--lib", ZUV_DATA_LIBRARY, "--iptables", "/bin/true", "mms", "10001"}, 0,
                    "runIptablesCmd /bin/true -A blacklist-mms -m owner --uid-owner 10001 -d 10.0.0.172 -j DROP"},
        OutcomeCase{{"--iptables", "/bin/false", "data", "10001"}, 1,
                    "zuvctl: data \"10001\" failed (the library's log above says why)"},
        OutcomeCase{{"--iptables", "/bin/false", "mms", ""}, 1,
                    "zuvctl: mms \"\" failed (the library's log above says why)"},
        OutcomeCase{{"--iptables", "/bin/false", "show"}, 1, "zuvctl: show: /bin/false -w -S exited with 1"},
        OutcomeCase{{"--iptables", "/nonexistent/iptables", "show"}, 1,
                    "zuvctl: show: cannot run /nonexistent/iptables: No such file or directory"}));

// Away from the library, zuvctl asks the loader for it by name.
TEST(Zuvctl, WithoutTheLibraryBesideItUsesTheLoaderSearchPath) {
    // An array and not a pointer to a literal, because mkdtemp writes the finished name over the X
    // characters.
    char dir[] = "/tmp/zuvctl-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string lone = std::string(dir) + "/zuvctl";
    // The copy stands alone in the new directory, so the library is not beside it.
    ASSERT_EQ(runCapture({"/bin/cp", ZUVCTL_BIN, lone}).exitCode, 0);
    Args blockOne = {lone, "--iptables", "/bin/true", "data", "10001"};

    // From here on the checks are EXPECT, which lets the test go on to its cleanup when one of
    // them fails.
    ChildResult notFound = runCapture(blockOne);
    EXPECT_EQ(notFound.exitCode, 2);
    EXPECT_EQ(notFound.err.rfind("zuvctl: cannot load libzuv_data.so: ", 0), 0u) << notFound.err;

    // Cutting at the last slash leaves the directory: "/a/b/libzuv_data.so" becomes "/a/b".
    std::string libraryDir = ZUV_DATA_LIBRARY;
    libraryDir.erase(libraryDir.rfind('/'));
    // Set in the test process for the child to inherit, and unset straight after the run so that
    // later tests do not see it.
    setenv("LD_LIBRARY_PATH", libraryDir.c_str(), 1);
    ChildResult found = runCapture(blockOne);
    unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(found.exitCode, 0) << found.err;

    // The file goes first, since rmdir removes only an empty directory.
    unlink(lone.c_str());
    rmdir(dir);
}

// Each test gets a namespace of its own, so its chains start out absent and leave nothing for the
// next test.
class ZuvctlOnRealFirewall : public ::testing::Test {
protected:
    // zuvctl, and the tool it runs, start inside the namespace this thread
    // is in.
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        // Made here and not as a plain member, so that the check for namespaces comes first.
        inside_ = std::make_unique<FreshNamespace>();
        ASSERT_TRUE(inside_->ok());
    }
    void TearDown() override { inside_.reset(); }

    static ChildResult run(Args args) {
        // The options go in front of the command because zuvctl stops looking for options at the
        // first argument that does not start with "--".
        args.insert(args.begin(), {"--iptables", "/usr/sbin/iptables-legacy", "--ip6tables", "/usr/sbin/ip6tables-legacy"});
        return zuvctl(args);
    }
    static std::string show() {
        ChildResult shown = run({"show"});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        return shown.out;
    }

    // Declared before inside_, so it is held before the namespace is made and until after it is
    // gone.
    PrivateToolLock lock_;
    std::unique_ptr<FreshNamespace> inside_;
};

// The steps build on one another: each show() expects what all the commands before it left behind,
// so their order matters.
TEST_F(ZuvctlOnRealFirewall, BlocksShowsAndLifts) {
    EXPECT_EQ(show(), "blacklist-mms: absent\nblacklist-data: absent\n");

    ChildResult blocked = run({"data", "10001|10002"});
    EXPECT_EQ(blocked.exitCode, 0) << blocked.err;
    // The library's own log lines reach stderr.
    EXPECT_NE(blocked.err.find(" current uid is :10002\n"), std::string::npos) << blocked.err;
    // Blocking MMS has to leave the data chain as it was, which the next listing checks by
    // expecting both.
    EXPECT_EQ(run({"mms", "10003"}).exitCode, 0);
    EXPECT_EQ(show(), "blacklist-mms: 10003\nblacklist-data: 10001 10002\n");

    // An empty list removes the rules but keeps the chain and its hook, hence "none" and neither
    // "absent" nor "not hooked".
    EXPECT_EQ(run({"data", ""}).exitCode, 0);
    EXPECT_EQ(show(), "blacklist-mms: 10003\nblacklist-data: none\n");

    // Deletes only the jump from OUTPUT. The chain keeps its rule for 10003, so the uid is still
    // listed, now with the note that no traffic gets there.
    ProgramResult unhooked = runProgram({"/usr/sbin/iptables-legacy", "-w", "-D", "OUTPUT", "-j", "blacklist-mms"});
    ASSERT_EQ(unhooked.exitCode, 0) << unhooked.output;
    EXPECT_EQ(show(), "blacklist-mms: 10003 (not hooked into OUTPUT)\nblacklist-data: none\n");
}

}  // namespace
}  // namespace zuv_test
