// zuvctl as its users run it: usage errors, exit codes, and blocking,
// lifting and showing against the real iptables in a private namespace.
#include "child_capture.h"
#include "fake_firewall.h"
#include "forked_call.h"
#include "launcher_traits.h"
#include "library_settings.h"
#include "netns.h"
#include "replace_texts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

using Args = std::vector<std::string>;

// Every run takes its turns on this test process's lock file.
ChildResult zuvctl(const Args& args) {
    // Options must come before the command, so the lock file goes in first and the caller's words
    // follow unchanged.
    Args argv = {ZUVCTL_BIN, "--lock", privateLockPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildResult run = runCapture(argv);
    // Checked here once for all callers, so a program that could not be run is not mistaken for
    // one that exited badly. It is an EXPECT because gtest's ASSERT cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(run.started) << run.out;
    return run;
}

// Shown in test names as the command line it stands for.
void printArgs(const Args& args, std::ostream* out) {
    *out << "zuvctl";
    // The quotes show where an argument starts and ends, which matters for rows that pass '' or '
    // 10'.
    for (const std::string& arg : args) *out << " '" << arg << "'";
}

// Empty text gives an empty string, since calling back() on an empty vector is undefined.
std::string lastLine(const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    return lines.empty() ? "" : lines.back();
}

// Bad usage: exit 2, nothing on stdout, one line on stderr naming the
// reason. None of these reaches a firewall tool.
struct UsageCase {
    Args args;
    // Compared with the start of the text after "zuvctl: ", so a row can stop before words that
    // vary, such as the loader's own account of why a file would not load.
    std::string reasonPrefix;
};

void PrintTo(const UsageCase& c, std::ostream* out) { printArgs(c.args, out); }

class ZuvctlUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ZuvctlUsage, ExitsTwoWithOneLineReason) {
    ChildResult run = zuvctl(GetParam().args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    // rfind with position 0 can match only at the very start, so this asks whether stderr begins
    // with the reason and does not search the rest.
    EXPECT_EQ(run.err.rfind("zuvctl: " + GetParam().reasonPrefix, 0), 0u) << run.err;
    EXPECT_EQ(splitLines(run.err).size(), 1u) << run.err;
}

// The limits tried, 0 and 2147483648, lie just outside the accepted range. "10s" and " 10" show
// that the whole argument must be a number, with nothing before or after it. "replace" is refused
// as unknown, so a command is not completed from its first letters. An option at the end without
// its value and an option given an empty value are both refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ZuvctlUsage,
    ::testing::Values(UsageCase{{}, "no command given"},
                      UsageCase{{"--lib", ZUV_DATA_LIBRARY}, "no command given"},
                      UsageCase{{"block", "10001"}, "unknown command block"},
                      UsageCase{{"data"}, "data takes one UIDS argument"},
                      UsageCase{{"mms", "10001", "10002"}, "mms takes one UIDS argument"},
                      UsageCase{{"show", "10001"}, "show takes no argument"},
                      UsageCase{{"replace-data"}, "replace-data takes one UIDS argument"},
                      UsageCase{{"replace-mms", "10001", "10002"}, "replace-mms takes one UIDS argument"},
                      UsageCase{{"replace", "10001"}, "unknown command replace"},
                      UsageCase{{"--time-limit"}, "--time-limit needs a number of milliseconds from 1 to 2147483647"},
                      UsageCase{{"--time-limit", "", "show"}, "--time-limit needs a number of milliseconds"},
                      UsageCase{{"--time-limit", "0", "replace-data", "10001"},
                                "--time-limit needs a number of milliseconds from 1 to 2147483647, not \"0\""},
                      UsageCase{{"--time-limit", "2147483648", "show"}, "--time-limit needs a number of milliseconds"},
                      UsageCase{{"--time-limit", "-5", "show"}, "--time-limit needs a number of milliseconds"},
                      UsageCase{{"--time-limit", "10s", "show"}, "--time-limit needs a number of milliseconds"},
                      UsageCase{{"--time-limit", " 10", "show"}, "--time-limit needs a number of milliseconds"},
                      UsageCase{{"--frob", "show"}, "unknown option --frob"},
                      UsageCase{{"--iptables"}, "--iptables needs a path"},
                      UsageCase{{"--ip6tables", "", "show"}, "--ip6tables needs a path"},
                      UsageCase{{"--lib", "/nonexistent/libzuv_data.so", "show"},
                                "cannot load /nonexistent/libzuv_data.so: "},
                      // Loads, but is not the library: refused before any call.
                      UsageCase{{"--lib", LIBLOG_LIBRARY, "show"},
                                std::string(LIBLOG_LIBRARY) + ": library has no symbol initZuvDataCtl"}));

TEST(Zuvctl, HelpPrintsUsageAndSucceeds) {
    ChildResult run = zuvctl({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    // Only the opening two lines are fixed here, so the text below them can change freely. Help
    // that was asked for goes to stdout with exit 0, while usage errors go to stderr with exit 2.
    EXPECT_EQ(run.out.rfind("usage: zuvctl [--lib PATH] [--iptables PATH] [--ip6tables PATH] [--lock PATH] "
                            "[--time-limit MS]\n"
                            "              [--interfaces NAMES] COMMAND [UIDS | - | --file FILE]\n",
                            0),
              0u);
    EXPECT_EQ(run.err, "");
}

// The library's verdict becomes the exit code. Stand-in tools that always
// succeed or always fail keep these off any firewall.
struct OutcomeCase {
    Args args;
    // 0 when the library reports success, 1 when the command was understood but failed or the list
    // is not in force. Bad usage has its own code, 2.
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
    // The length is compared first because the sizes are unsigned: for a last line shorter than
    // the expected end the subtraction would wrap round, and compare would throw on a position
    // past the end.
    EXPECT_TRUE(last.size() >= end.size() && last.compare(last.size() - end.size(), end.size(), end) == 0)
        << "last stderr line: " << last << "\nexpected it to end with: " << end;
}

// With /bin/true every command succeeds, so the last log line is the last rule laid: the final
// uid, 10002, on the final pattern, usb+, or for MMS the second address. The check-mms row fails
// to start its reader because reads go to the tool's path with "-save" added, and there is no
// /bin/false-save. In the check-data row the last line is about the uid "1x" and not about a
// failed read.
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
        OutcomeCase{{"--iptables", "/bin/true", "--ip6tables", "/bin/false", "show"}, 1,
                    "zuvctl: show: /bin/false -w -S exited with 1"},
        OutcomeCase{{"--iptables", "/bin/true", "--ip6tables", "/nonexistent/iptables", "show"}, 1,
                    "zuvctl: show: cannot run /nonexistent/iptables: No such file or directory"},
        // Not in force: exit 1 after the library's one line, nothing added.
        OutcomeCase{{"--iptables", "/bin/false", "check-mms", "10003"}, 1,
                    zuv_test::kExecFailureSeenAsExit127 ? "checkMmsBlacklist: IPv4 read failed (exited with 127)"
                                                         : "checkMmsBlacklist: IPv4 read failed (could not be started)"},
        OutcomeCase{{"--iptables", "/bin/false", "check-data", "10001|1x"}, 1,
                    "checkDataBlacklist: refused uid \"1x\""}));

// A list from a file or standard input reaches the library without the line
// end at its end, a CRLF file's "\r\n" as much as "\n". The fake tool
// records what the commit was given.
struct ListInputCase {
    const char* name;
    bool fromFile;  // --file FILE, else "-" with the file on standard input
    std::string content;
};

void PrintTo(const ListInputCase& c, std::ostream* out) { *out << c.name; }

class ZuvctlListInput : public ::testing::TestWithParam<ListInputCase> {};

TEST_P(ZuvctlListInput, ReachesTheLibraryWithoutItsLineEnd) {
    const ListInputCase& c = GetParam();
    FakeFirewall fw;
    const std::string file = fw.v4() + ".list";
    {
        std::ofstream out(file, std::ios::binary);
        out << c.content;
    }
    Args args = {ZUVCTL_BIN, "--lock", privateLockPath(), "--iptables", fw.v4(), "--ip6tables", fw.v6(), "replace-mms"};
    ChildResult run;
    if (c.fromFile) {
        args.insert(args.end(), {"--file", file});
        run = runCapture(args);
    } else {
        std::string command = "exec";
        for (const std::string& arg : args) command += " '" + arg + "'";
        run = runCapture({"/bin/sh", "-c", command + " - <'" + file + "'"});
    }
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fw.runs(), (std::vector<Argv>{{fw.v4Save(), "-t", "filter"}, {fw.v4Restore(), "--noflush"}}));
    const std::vector<std::string> inputs = fw.inputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[1], kMmsOne);
    unlink(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, ZuvctlListInput,
                         ::testing::Values(ListInputCase{"fileWithLf", true, "10003\n"},
                                           ListInputCase{"fileWithCrLf", true, "10003\r\n"},
                                           ListInputCase{"fileWithoutLineEnd", true, "10003"},
                                           ListInputCase{"stdinWithLf", false, "10003\n"},
                                           ListInputCase{"stdinWithCrLf", false, "10003\r\n"}),
                         [](const ::testing::TestParamInfo<ListInputCase>& info) { return info.param.name; });

// The tool a call runs holds the turn: it has the lock file open, whichever
// descriptor the lock got in zuvctl. With few descriptors open, as zuvctl
// has, the lock gets the lowest one free after the walk to it, 3 or 4 by
// the number of directories on the way. The tool (a script in place of the
// save) writes down the files of its descriptors above 2.
class ZuvctlTurn : public ::testing::TestWithParam<int> {};

TEST_P(ZuvctlTurn, TheCallsToolHoldsTheTurnsDirectoryOpen) {
    char pattern[] = "/tmp/zuvctl-turn-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    struct RemovedAtTheEnd {
        const std::string& dir;
        ~RemovedAtTheEnd() { (void)runCapture({"/bin/rm", "-rf", dir}); }
    } removed{dir};
    std::string lockDir = dir;
    for (int i = 0; i < GetParam(); ++i) {
        lockDir += "/d";
        ASSERT_EQ(mkdir(lockDir.c_str(), 0700), 0);
    }
    const std::string lock = lockDir + "/replace.lock";
    {
        std::ofstream script(dir + "/iptables-save");
        script << "#!/bin/sh\n"
                  "for f in /proc/$$/fd/*; do n=${f##*/}; [ $n -gt 2 ] && readlink $f; done >>\""
               << dir << "/descriptors\"\n"
                  "printf '*filter\\n:INPUT ACCEPT [0:0]\\n:FORWARD ACCEPT [0:0]\\n:OUTPUT ACCEPT [0:0]\\nCOMMIT\\n'\n";
    }
    ASSERT_EQ(chmod((dir + "/iptables-save").c_str(), 0755), 0);

    // From a child holding only 0, 1 and 2 (and the capture's pipes, which
    // zuvctl does not get), as a shell or an app starts zuvctl.
    ForkedAnswer answer = runInForkedChild([&] {
        closeDescriptorsFrom3();
        ChildResult run = runCapture({ZUVCTL_BIN, "--lock", lock, "--iptables", dir + "/iptables", "--ip6tables",
                                      dir + "/iptables", "check-mms", ""});
        return std::vector<std::string>{run.started ? "started" : "not started", run.err};
    });
    ASSERT_TRUE(answer.returned) << answer.ending;
    ASSERT_EQ(answer.values.size(), 2u);
    EXPECT_EQ(answer.values[0], "started");
    std::ifstream in(dir + "/descriptors");
    std::stringstream listed;
    listed << in.rdbuf();
    // The turn is the flock of the lock file's directory.
    EXPECT_NE(("\n" + listed.str()).find("\n" + lockDir + "\n"), std::string::npos)
        << "the tool's descriptors: " << listed.str() << "\nzuvctl: " << answer.values[1];
}

// Directories below the scratch directory, which is itself two down.
INSTANTIATE_TEST_SUITE_P(LockDepths, ZuvctlTurn, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "scratchPlus" + std::to_string(info.param);
                         });

// A family whose tool fails takes nothing from the other, and a tool that
// exits 0 having printed no filter table has not been read either, as the
// library judges such a read. Stand-in tools keep this off any firewall.
TEST(Zuvctl, ShowCountsAReadOfNoFilterTableAsAFailedRead) {
    ChildResult run = zuvctl({"--iptables", "/bin/true", "--ip6tables", "/bin/false", "show"});
    EXPECT_EQ(run.exitCode, 1);
    // stdout still has a line for each family, so a reader can tell "not read" from a chain that
    // is absent.
    EXPECT_EQ(run.out, "IPv4: not read\nIPv6: not read\n");
    // The reasons come in the order the families are read. /bin/true exits with 0 but prints
    // nothing, so its exit code alone would have passed for a good read.
    EXPECT_EQ(run.err,
              "zuvctl: show: /bin/true -w -S printed no filter table\n"
              "zuvctl: show: /bin/false -w -S exited with 1\n");
}

// --time-limit reaches the library: a save tool that hangs is killed after
// the limit given, long before the library's own 10 s. Off any firewall.
TEST(Zuvctl, TimeLimitBoundsEachRunOfTheTool) {
    // mkdtemp writes the name it chose over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/zuvctl-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The library reads through the program named like the tool with "-save" added. The plain
    // "iptables" in this directory is never created, because the command fails at the read.
    std::string save = std::string(dir) + "/iptables-save";
    {
        // The block closes the stream, so the script is fully written before anything tries to run
        // it.
        std::ofstream script(save);
        // With exec the shell becomes the sleep, so killing the process that was started ends the
        // sleep as well. 30 s is beyond the library's own limit, so a result before then has to
        // come from a limit.
        script << "#!/bin/sh\nexec sleep 30\n";
    }
    ASSERT_EQ(chmod(save.c_str(), 0755), 0);

    ChildResult run =
        zuvctl({"--iptables", std::string(dir) + "/iptables", "--time-limit", "200", "replace-mms", "10003"});
    EXPECT_EQ(run.exitCode, 1);
    // The message names 200 ms, which shows that the option's value arrived and that the built-in
    // limit was not the one that fired.
    EXPECT_NE(run.err.find(" replaceMmsBlacklist: IPv4 read failed (timed out after 200 ms); firewall unchanged\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(lastLine(run.err), "zuvctl: replace-mms \"10003\" failed (the library's log above says why)");

    // rmdir removes only an empty directory, so the script has to go first.
    unlink(save.c_str());
    rmdir(dir);
}

// Away from the library, zuvctl asks the loader for it by name.
TEST(Zuvctl, WithoutTheLibraryBesideItUsesTheLoaderSearchPath) {
    char dir[] = "/tmp/zuvctl-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string lone = std::string(dir) + "/zuvctl";
    // Only the program is copied, so its new directory has no library beside it.
    ASSERT_EQ(runCapture({"/bin/cp", ZUVCTL_BIN, lone}).exitCode, 0);
    // Run through runCapture directly, because the zuvctl helper above starts the program from its
    // built place. /bin/true stands in for the tool.
    Args blockOne = {lone, "--iptables", "/bin/true", "data", "10001"};

    // This depends on the library not being found on the loader's usual path. Failing to load it
    // counts as exit 2, like bad usage, since no command was carried out.
    ChildResult notFound = runCapture(blockOne);
    EXPECT_EQ(notFound.exitCode, 2);
    EXPECT_EQ(notFound.err.rfind("zuvctl: cannot load libzuv_data.so: ", 0), 0u) << notFound.err;

    std::string libraryDir = ZUV_DATA_LIBRARY;
    // Cuts from the last slash on, leaving the directory. The library's path must contain a slash,
    // since erase would throw without one.
    libraryDir.erase(libraryDir.rfind('/'));
    // The loader reads this variable when a program starts, so it is set in this process before
    // the child is started and inherits it.
    setenv("LD_LIBRARY_PATH", libraryDir.c_str(), 1);
    ChildResult found = runCapture(blockOne);
    // Cleared before the result is checked, so the children of later tests do not inherit it.
    unsetenv("LD_LIBRARY_PATH");
    EXPECT_EQ(found.exitCode, 0) << found.err;

    unlink(lone.c_str());
    rmdir(dir);
}

class ZuvctlOnRealFirewall : public ::testing::Test {
protected:
    // zuvctl, and the tool it runs, start inside the namespace this thread
    // is in.
    void SetUp() override {
        // Without a private namespace the commands below would reach the machine's own firewall. A
        // fatal failure here keeps gtest from running the test body.
        ZUV_NEED_NAMESPACES();
        inside_ = std::make_unique<FreshNamespace>();
        ASSERT_TRUE(inside_->ok());
    }
    // gtest calls this even after SetUp failed; resetting an empty pointer does nothing.
    void TearDown() override { inside_.reset(); }

    static ChildResult run(Args args) {
        args.insert(args.begin(), {"--iptables", legacyBackend().ipv4.tool, "--ip6tables", legacyBackend().ipv6.tool});
        return zuvctl(args);
    }
    // Shared by the comparisons below. A failed show is reported with its stderr, and the text is
    // still returned, so the comparison that follows also shows what was printed.
    static std::string show() {
        ChildResult shown = run({"show"});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        return shown.out;
    }

    PrivateToolLock lock_;
    std::unique_ptr<FreshNamespace> inside_;
};

// The steps build on one another in a single namespace, so each expected text includes what
// earlier steps left behind.
TEST_F(ZuvctlOnRealFirewall, BlocksShowsAndLifts) {
    EXPECT_EQ(show(), "IPv4:\nblacklist-mms: absent\nblacklist-data: absent\n"
                      "IPv6:\nblacklist-mms: absent\nblacklist-data: absent\n");

    ChildResult blocked = run({"data", "10001|10002"});
    EXPECT_EQ(blocked.exitCode, 0) << blocked.err;
    // The library's own log lines reach stderr.
    EXPECT_NE(blocked.err.find(" current uid is :10002\n"), std::string::npos) << blocked.err;
    // The older data and mms commands write to IPv4 only, which is why IPv6 stays absent through
    // the whole test.
    EXPECT_EQ(run({"mms", "10003"}).exitCode, 0);
    EXPECT_EQ(show(), "IPv4:\nblacklist-mms: 10003\nblacklist-data: 10001 10002\n"
                      "IPv6:\nblacklist-mms: absent\nblacklist-data: absent\n");

    // An empty list removes the rules but keeps the chain and its jump: "none", without the note
    // about the hook. The MMS chain is not touched.
    EXPECT_EQ(run({"data", ""}).exitCode, 0);
    EXPECT_EQ(show(), "IPv4:\nblacklist-mms: 10003\nblacklist-data: none\n"
                      "IPv6:\nblacklist-mms: absent\nblacklist-data: absent\n");

    // Takes out the jump with the tool itself. The chain keeps its rules, so 10003 is still
    // listed, but with the note that no packet from OUTPUT gets there.
    ProgramResult unhooked = runProgram({legacyBackend().ipv4.tool, "-w", "-D", "OUTPUT", "-j", "blacklist-mms"});
    ASSERT_EQ(unhooked.exitCode, 0) << unhooked.output;
    EXPECT_EQ(show(), "IPv4:\nblacklist-mms: 10003 (not hooked into OUTPUT)\nblacklist-data: none\n"
                      "IPv6:\nblacklist-mms: absent\nblacklist-data: absent\n");
}

// Both families, both layouts, on each real backend: the tree as the tool
// itself lists it back, and the replace commands end to end.
class ZuvctlReplaceOnRealFirewall : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        ipv4_ = GetParam().ipv4.tool;
        ipv6_ = GetParam().ipv6.tool;
        // Checked by name first, so a missing IPv6 tool is reported as such and not as a puzzling
        // failure of some later command.
        ASSERT_EQ(access(ipv6_.c_str(), X_OK), 0) << ipv6_ << " missing";
        inside_ = std::make_unique<FreshNamespace>();
        ASSERT_TRUE(inside_->ok());
    }
    void TearDown() override { inside_.reset(); }

    // Puts this backend's pair of tools in front of the caller's words; args is a copy, so nothing
    // changes for the caller.
    ChildResult run(Args args) const {
        args.insert(args.begin(), {"--iptables", ipv4_, "--ip6tables", ipv6_});
        return zuvctl(args);
    }
    std::string show() const {
        ChildResult shown = run({"show"});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        return shown.out;
    }
    // Each entry one run of the tool: "-w" and the words of the entry.
    static void lay(const std::string& tool, const std::vector<Args>& commands) {
        // The entries run in order, and a chain must be created with "-N" before a rule can name
        // it. A failed ASSERT leaves this helper but not the test that called it.
        for (const Args& command : commands) {
            // "-w" makes the tool wait for the xtables lock instead of failing when another run
            // holds it.
            Args argv = {tool, "-w"};
            argv.insert(argv.end(), command.begin(), command.end());
            ProgramResult done = runProgram(argv);
            ASSERT_EQ(done.exitCode, 0) << done.output;
        }
    }

    std::string ipv4_;
    std::string ipv6_;
    PrivateToolLock lock_;
    std::unique_ptr<FreshNamespace> inside_;
};

TEST_P(ZuvctlReplaceOnRealFirewall, ShowsEachLayoutOrWhereAChainDepartsFromIt) {
    // IPv4: MMS one rule per uid and address, data a tree laid by hand; IPv6:
    // data a tree short of seven patterns, with a stale sub-chain that
    // nothing reaches any more. Only the first is a layout the library lays.
    lay(ipv4_, {{"-N", "blacklist-mms"},
                {"-A", "OUTPUT", "-j", "blacklist-mms"},
                {"-A", "blacklist-mms", "-m", "owner", "--uid-owner", "10003", "-d", "10.0.0.200", "-j", "DROP"},
                {"-A", "blacklist-mms", "-m", "owner", "--uid-owner", "10003", "-d", "10.0.0.172", "-j", "DROP"},
                {"-N", "blacklist-data"},
                {"-N", "blacklist-data-1"},
                {"-N", "blacklist-data-2"},
                {"-A", "OUTPUT", "-j", "blacklist-data"},
                {"-A", "blacklist-data", "-o", "rmnet+", "-m", "owner", "--uid-owner", "10000-10012",
                 "-g", "blacklist-data-1"},
                {"-A", "blacklist-data", "-o", "usb+", "-m", "owner", "--uid-owner", "10000-10012",
                 "-g", "blacklist-data-1"},
                {"-A", "blacklist-data-1", "-m", "owner", "--uid-owner", "10010-10012", "-g", "blacklist-data-2"},
                {"-A", "blacklist-data-1", "-m", "owner", "--uid-owner", "10000-10007", "-j", "REJECT"},
                {"-A", "blacklist-data-2", "-m", "owner", "--uid-owner", "10012", "-j", "REJECT"},
                {"-A", "blacklist-data-2", "-m", "owner", "--uid-owner", "10010", "-j", "REJECT"}});
    // No entry here adds a jump from OUTPUT, so the expected line ends with the note about the
    // hook.
    lay(ipv6_, {{"-N", "blacklist-data"},
                {"-N", "blacklist-data-1"},
                {"-N", "blacklist-data-9"},
                {"-A", "blacklist-data", "-o", "rmnet+", "-m", "owner", "--uid-owner", "10020",
                 "-g", "blacklist-data-1"},
                {"-A", "blacklist-data-1", "-m", "owner", "--uid-owner", "10020", "-j", "REJECT"},
                {"-A", "blacklist-data-9", "-m", "owner", "--uid-owner", "10030", "-j", "REJECT"}});
    // In IPv4 the leaves block 10000-10007, 10010 and 10012, so the range 10000-10012 in rule 1 is
    // right, and the chain first departs at rule 2, where usb+ stands in place of the RETURN for
    // wlan+. IPv6 has the right rule 1 and nothing after it, so there rule 2 is missing.
    EXPECT_EQ(show(),
              "IPv4:\n"
              "blacklist-mms: 10003\n"
              "blacklist-data: altered: blacklist-data rule 2 is \"-A blacklist-data -o usb+ -m owner --uid-owner "
              "10000-10012 -g blacklist-data-1\", expected \"-A blacklist-data -o wlan+ -j RETURN\"\n"
              "IPv6:\n"
              "blacklist-mms: absent\n"
              "blacklist-data: altered: blacklist-data rule 2 missing, expected \"-A blacklist-data -o wlan+ -j RETURN\" "
              "(not hooked into OUTPUT)\n");
}

// A block lifted behind the library's back: show says the chains are
// altered rather than listing uids, check-data says where, and a replace
// puts the list back in force.
TEST_P(ZuvctlReplaceOnRealFirewall, ShowAndCheckFindAChainTamperedWith) {
    ASSERT_EQ(run({"replace-data", "10001"}).exitCode, 0);
    ASSERT_EQ(run({"replace-mms", "10003"}).exitCode, 0);
    EXPECT_EQ(run({"check-data", "10001"}).exitCode, 0);
    EXPECT_EQ(run({"check-mms", "10003"}).exitCode, 0);
    // The chain is a sound tree here and only the list differs, so the reason names the missing
    // uid and not an altered rule.
    ChildResult other = run({"check-data", "10001|10002"});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_NE(other.err.find(" checkDataBlacklist: IPv4 differs: uid 10002 missing\n"), std::string::npos)
        << other.err;

    // Each family is damaged in its own way. In IPv4 a RETURN at the top sends packets back before
    // any uid is looked at; in IPv6 the rmnet+ rule is gone, which moves the wlan+ rule up to
    // position 1.
    lay(ipv4_, {{"-I", "blacklist-data", "1", "-j", "RETURN"}});
    lay(ipv6_, {{"-D", "blacklist-data", "-o", "rmnet+", "-m", "owner", "--uid-owner", "10001", "-g",
                 "blacklist-data-1"}});
    EXPECT_EQ(show(),
              "IPv4:\n"
              "blacklist-mms: 10003\n"
              "blacklist-data: altered: blacklist-data rule 1 is \"-A blacklist-data -j RETURN\", expected \"-A "
              "blacklist-data -o rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1\"\n"
              "IPv6:\n"
              "blacklist-mms: absent\n"
              "blacklist-data: altered: blacklist-data rule 1 is \"-A blacklist-data -o wlan+ -j RETURN\", expected "
              "\"-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1\"\n");
    ChildResult tampered = run({"check-data", "10001"});
    EXPECT_EQ(tampered.exitCode, 1);
    std::vector<std::string> logged = splitLines(tampered.err);
    // IPv6 is damaged too, but one line is all that is logged: the check ends at the first family
    // that differs.
    ASSERT_EQ(logged.size(), 1u) << tampered.err;
    EXPECT_NE(logged[0].find(" checkDataBlacklist: IPv4 differs: chain altered: blacklist-data rule 1 is \"-A "
                             "blacklist-data -j RETURN\", expected \"-A blacklist-data -o rmnet+ -m owner "
                             "--uid-owner 10001 -g blacklist-data-1\""),
              std::string::npos)
        << logged[0];
    EXPECT_EQ(run({"check-mms", "10003"}).exitCode, 0) << "the MMS chain was left alone";

    // Removes the inserted RETURN, which makes IPv4 whole again. The next check then gets past it
    // and reports IPv6.
    lay(ipv4_, {{"-D", "blacklist-data", "1"}});
    ChildResult ipv6Only = run({"check-data", "10001"});
    EXPECT_EQ(ipv6Only.exitCode, 1);
    EXPECT_NE(ipv6Only.err.find(" checkDataBlacklist: IPv6 differs: chain altered: blacklist-data rule 1 is \"-A "
                                "blacklist-data -o wlan+ -j RETURN\", expected "
                                "\"-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1\"\n"),
              std::string::npos)
        << ipv6Only.err;

    // The replace does not need an intact chain to start from. The check after it passes only if
    // both families are back in order.
    ASSERT_EQ(run({"replace-data", "10001"}).exitCode, 0);
    EXPECT_EQ(run({"check-data", "10001"}).exitCode, 0);
}

// An ACCEPT through a mobile uplink above the MMS jump lets the MMS uids'
// packets out: show names it after their list, as the check does, until a
// replace lays the jump above it.
TEST_P(ZuvctlReplaceOnRealFirewall, ShowNamesAnAcceptThroughAMobileUplinkAboveTheMmsJump) {
    ASSERT_EQ(run({"replace-mms", "10003"}).exitCode, 0);
    lay(ipv4_, {{"-I", "OUTPUT", "1", "-o", "rmnet0", "-j", "ACCEPT"}});
    EXPECT_EQ(show(),
              "IPv4:\n"
              "blacklist-mms: 10003 (OUTPUT rule 1 \"-A OUTPUT -o rmnet0 -j ACCEPT\" may accept before the jump)\n"
              "blacklist-data: absent\n"
              "IPv6:\n"
              "blacklist-mms: absent\n"
              "blacklist-data: absent\n");
    EXPECT_EQ(run({"check-mms", "10003"}).exitCode, 1);

    ASSERT_EQ(run({"replace-mms", "10003"}).exitCode, 0);
    EXPECT_EQ(show(),
              "IPv4:\n"
              "blacklist-mms: 10003\n"
              "blacklist-data: absent\n"
              "IPv6:\n"
              "blacklist-mms: absent\n"
              "blacklist-data: absent\n");
}

TEST_P(ZuvctlReplaceOnRealFirewall, ReplacesShowsAndLifts) {
    ChildResult blocked = run({"replace-data", "10001|10002"});
    EXPECT_EQ(blocked.exitCode, 0) << blocked.err;
    EXPECT_EQ(blocked.out, "");
    // The library's log, and nothing else: liblog puts time and pid before
    // each line's text.
    std::vector<std::string> logged = splitLines(blocked.err);
    // One line for each family and none from zuvctl itself, which adds its own line only when a
    // command fails. The ASSERT guards the two index accesses below.
    ASSERT_EQ(logged.size(), 2u) << blocked.err;
    // The count depends on the layout and on the default interface table, and it is not the same
    // for the two families, so a change to either has to be carried into these numbers.
    EXPECT_NE(logged[0].find(" replaceDataBlacklist: IPv4 committed, uids 2, rules 51"), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find(" replaceDataBlacklist: IPv6 committed, uids 2, rules 27"), std::string::npos) << logged[1];
    EXPECT_EQ(run({"replace-mms", "10003"}).exitCode, 0);
    // Neighbouring uids come back as the range 10001-10002, since the tree stores ranges. The
    // older data command lays rules per uid and would be shown as "10001 10002".
    EXPECT_EQ(show(),
              "IPv4:\n"
              "blacklist-mms: 10003\n"
              "blacklist-data: 10001-10002\n"
              "IPv6:\n"
              "blacklist-mms: absent\n"
              "blacklist-data: 10001-10002\n");

    // Given out of order on purpose: the result is sorted, 10005 and 10006 are joined, and 10001
    // from the earlier list is gone because a replace does not add to what was there.
    EXPECT_EQ(run({"replace-data", "10006|10002|10005"}).exitCode, 0);
    // The same command with a time limit, ample for a real tool, to show that the option does not
    // disturb a normal run.
    EXPECT_EQ(run({"--time-limit", "5000", "replace-mms", "10004|10003"}).exitCode, 0);
    EXPECT_EQ(show(),
              "IPv4:\n"
              "blacklist-mms: 10003-10004\n"
              "blacklist-data: 10002 10005-10006\n"
              "IPv6:\n"
              "blacklist-mms: absent\n"
              "blacklist-data: 10002 10005-10006\n");

    // An empty list is a valid request to lift the block. The chains stay in place and hooked, so
    // they read "none"; the IPv6 MMS chain is "absent" because replace-mms works on IPv4 alone.
    EXPECT_EQ(run({"replace-data", ""}).exitCode, 0);
    EXPECT_EQ(run({"replace-mms", ""}).exitCode, 0);
    EXPECT_EQ(show(),
              "IPv4:\n"
              "blacklist-mms: none\n"
              "blacklist-data: none\n"
              "IPv6:\n"
              "blacklist-mms: absent\n"
              "blacklist-data: none\n");
}

// The replace commands take over a chain the old functions laid, and show
// reads whichever layout is there.
TEST_P(ZuvctlReplaceOnRealFirewall, ReplaceTakesOverTheOldLayout) {
    // Lays the per-uid layout to start from. It exists in IPv4 only, so the replace below has one
    // family to take over and one to lay from nothing.
    ASSERT_EQ(run({"data", "10001|10003"}).exitCode, 0);
    ASSERT_EQ(run({"mms", "10007"}).exitCode, 0);
    EXPECT_EQ(show(),
              "IPv4:\n"
              "blacklist-mms: 10007\n"
              "blacklist-data: 10001 10003\n"
              "IPv6:\n"
              "blacklist-mms: absent\n"
              "blacklist-data: absent\n");

    EXPECT_EQ(run({"replace-data", "10003|10004"}).exitCode, 0);
    EXPECT_EQ(run({"replace-mms", "10008"}).exitCode, 0);
    // 10001 and 10007 are gone, so none of the old rules were kept beside the new tree, and the
    // data list now stands in IPv6 as well.
    EXPECT_EQ(show(),
              "IPv4:\n"
              "blacklist-mms: 10008\n"
              "blacklist-data: 10003-10004\n"
              "IPv6:\n"
              "blacklist-mms: absent\n"
              "blacklist-data: 10003-10004\n");
}

// One bad field refuses the whole list: exit 1, the library's reason in its
// log, and the firewall as it was.
TEST_P(ZuvctlReplaceOnRealFirewall, RefusesABadUidAndChangesNothing) {
    // The refusals below need a block in force, as an empty firewall could not show that an
    // existing list survives.
    ASSERT_EQ(run({"replace-data", "10001"}).exitCode, 0);
    std::string before = show();

    // The bad field stands between two good ones, so a program that applied uids as it read them
    // would already have acted on 10002.
    ChildResult refused = run({"replace-data", "10002|1x|10003"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    // zuvctl's line comes last and points up to the library's log, where the field at fault is
    // named.
    EXPECT_EQ(lastLine(refused.err),
              "zuvctl: replace-data \"10002|1x|10003\" failed (the library's log above says why)");
    EXPECT_NE(refused.err.find(" replaceDataBlacklist: refused uid \"1x\"; firewall unchanged\n"), std::string::npos)
        << refused.err;

    // No MMS chain exists yet, so here the comparison at the end also shows that a refused list
    // does not create one.
    ChildResult refusedMms = run({"replace-mms", "10003|-1"});
    EXPECT_EQ(refusedMms.exitCode, 1);
    EXPECT_EQ(lastLine(refusedMms.err), "zuvctl: replace-mms \"10003|-1\" failed (the library's log above says why)");
    EXPECT_NE(refusedMms.err.find(" replaceMmsBlacklist: refused uid \"-1\"; firewall unchanged\n"), std::string::npos)
        << refusedMms.err;

    // Compares both families and both chains at once with the state before the two refusals.
    EXPECT_EQ(show(), before);
}

// The name becomes part of each test's name, so it must be unique among the backends and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, ZuvctlReplaceOnRealFirewall, ::testing::ValuesIn(realBackends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zuv_test
