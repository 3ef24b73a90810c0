// zuvctl write-list as the system app would run it: what it leaves in the
// directory, what it refuses, and its exit codes. No firewall is touched.
#include "child_capture.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

// Runs the built zuvctl as a child process and checks the exit code, the exact error text and the
// state of a scratch directory made afresh for each test. The list reaches the program as an
// argument or, through fromInput, on standard input; both tables feed the same fixture. The
// helpers give no error of their own: an unreadable file reads as empty text and an unreadable
// directory as no entries. An empty list is therefore expected as a lone newline, which a missing
// file cannot imitate.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sorted because readdir promises no order; the result can then be compared with a literal list. A
// stray temporary file shows up as an extra name.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

class WriteList : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zuv-write-list-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        file = dir + "/data.list";
    }
    void TearDown() override { (void)runCapture({"/bin/rm", "-rf", dir}); }

    // zuvctl write-list with the list given on standard input; dash: as
    // "write-list FILE -", else "write-list FILE".
    ChildResult fromInput(const std::string& input, bool dash = false) {
        std::string inputFile = dir + "/../" + dir.substr(dir.rfind('/') + 1) + ".input";
        {
            std::ofstream out(inputFile, std::ios::binary);
            out << input;
        }
        ChildResult run = runCapture({"/bin/sh", "-c",
                                      dash ? "exec \"$0\" write-list \"$1\" - <\"$2\""
                                           : "exec \"$0\" write-list \"$1\" <\"$2\"",
                                      ZUVCTL_BIN, file, inputFile});
        unlink(inputFile.c_str());
        return run;
    }

    std::string dir;
    std::string file;
};

TEST_F(WriteList, WritesTheListWithANewlineForItsOwnerAlone) {
    ChildResult run = runCapture({ZUVCTL_BIN, "write-list", file, "10001|10002"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(slurp(file), "10001|10002\n");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky,
    // so any extra bit fails the test.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"data.list"});
}

TEST_F(WriteList, ReplacesAnOldListWhole) {
    ASSERT_EQ(runCapture({ZUVCTL_BIN, "write-list", file, "10001"}).exitCode, 0);
    // An empty list argument is a valid list, unlike the empty file name that UsageErrorsExitTwo
    // expects to be refused.
    ChildResult run = runCapture({ZUVCTL_BIN, "write-list", file, ""});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(slurp(file), "\n");
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"data.list"});
}

struct InputCase {
    const char* name;
    std::string input;
    std::string written;
    bool dash = false;  // the list named "-", as the other list commands take it
};

// By name: GoogleTest would print the struct's bytes, padding included.
void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }

class WriteListInput : public WriteList, public ::testing::WithParamInterface<InputCase> {};

TEST_P(WriteListInput, TakesTheListFromStandardInput) {
    ChildResult run = fromInput(GetParam().input, GetParam().dash);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(slurp(file), GetParam().written);
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"data.list"});
}

INSTANTIATE_TEST_SUITE_P(Table, WriteListInput,
                         ::testing::Values(InputCase{"TrailingNewline", "10001|10002\n", "10001|10002\n"},
                                           InputCase{"NoNewline", "10003", "10003\n"},
                                           InputCase{"Empty", "", "\n"},
                                           InputCase{"EmptyFields", "|10001||", "|10001||\n"},
                                           InputCase{"DashTrailingNewline", "10001|10002\n", "10001|10002\n", true},
                                           InputCase{"DashEmpty", "", "\n", true}),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.name; });

// Refused before anything is written: the old file stays, no temporary
// file is left, one line says why.
struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // after write-list FILE; empty: the input below
    std::string input;
    std::string reason;  // the line after "zuvctl: write-list: ", before "; FILE unchanged"
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class WriteListRefusal : public WriteList, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WriteListRefusal, LeavesTheOldListAndSaysWhy) {
    ASSERT_EQ(runCapture({ZUVCTL_BIN, "write-list", file, "10001"}).exitCode, 0);
    const RefusalCase& c = GetParam();
    ChildResult run;
    // No arguments selects standard input, the way to pass a NUL byte, which an argument cannot
    // hold.
    if (c.args.empty()) {
        run = fromInput(c.input);
    } else {
        std::vector<std::string> argv = {ZUVCTL_BIN, "write-list", file};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        run = runCapture(argv);
    }
    EXPECT_EQ(run.exitCode, 1);
    // Compares the whole of standard error, so a second line would fail as well.
    EXPECT_EQ(run.err, "zuvctl: write-list: " + c.reason + "; " + file + " unchanged\n");
    EXPECT_EQ(slurp(file), "10001\n");
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"data.list"});
}

// Builds a valid list of exactly that many bytes, at least one, since back() needs a character.
// For 3 it cuts "1|1|" to "1|1"; for 4 the final bar becomes a digit, giving "1|11".
std::string listOfLength(size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += "1|";
    text.resize(bytes);
    if (text.back() == '|') text.back() = '1';
    return text;
}

// count uids with a gap between each two: as many ranges as uids.
std::string alternatingUids(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : "|") + std::to_string(100000 + 2 * i);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteListRefusal,
    ::testing::Values(RefusalCase{"BadField", {"10001|1x"}, "", "not a list: refused uid \"1x\""},
                      RefusalCase{"LeadingZero", {"010"}, "", "not a list: refused uid \"010\""},
                      RefusalCase{"NoUid", {"4294967295"}, "", "not a list: refused uid \"4294967295\""},
                      RefusalCase{"TwoNewlines", {}, "10001\n\n", "not a list: refused uid \"10001\\x0a\""},
                      RefusalCase{"NulByte", {}, std::string("10001\0", 6), "not a list: a NUL byte at offset 5"},
                      // The file would hold the list and its newline: one byte
                      // past what the keeper reads.
                      RefusalCase{"OneByteTooLong", {}, listOfLength(4u << 20),
                                  "the list and its newline are longer than 4194304 bytes"},
                      // Under the file's bound (2.4 MB), over the ranges the
                      // library lays.
                      RefusalCase{"MoreRangesThanTheLibraryLays", {}, alternatingUids(300001),
                                  "not a list the library can lay: 300001 ranges, at most 278383"},
                      RefusalCase{"OneRangeTooMany", {}, alternatingUids(278384),
                                  "not a list the library can lay: 278384 ranges, at most 278383"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// 4194303 bytes of list plus the newline make 4194304, the last size accepted; OneByteTooLong
// starts one byte higher.
TEST_F(WriteList, TheLongestListItTakesFillsTheBoundExactly) {
    ChildResult run = fromInput(listOfLength((4u << 20) - 1));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4 << 20);
}

// The most ranges the library lays; consecutive uids are one range however
// many they are.
TEST_F(WriteList, TakesAsManyRangesAsTheLibraryLays) {
    const std::string list = alternatingUids(278383);
    ChildResult run = fromInput(list);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(slurp(file), list + "\n");
    std::string consecutive;
    for (int uid = 100000; uid < 400000; ++uid) consecutive += std::to_string(uid) + "|";
    run = fromInput(consecutive);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(slurp(file), consecutive + "\n");
}

// The list itself is good, so this is a failure at run time: exit code 1, not 2. The message names
// the target's own directory as the place for the temporary file.
TEST_F(WriteList, MissingDirectoryFailsWithTheReason) {
    std::string missing = dir + "/no/data.list";
    ChildResult run = runCapture({ZUVCTL_BIN, "write-list", missing, "10001"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "zuvctl: write-list: cannot make a temporary file in " + dir +
                           "/no: No such file or directory\n");
}

// A rename that fails (a directory stands at the name) leaves nothing of
// the attempt behind: no temporary file beside the name.
TEST_F(WriteList, FailedRenameLeavesNoTemporaryFile) {
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    ChildResult run = runCapture({ZUVCTL_BIN, "write-list", file, "10001"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "zuvctl: write-list: cannot rename it to " + file + ": Is a directory; " + file + " unchanged\n");
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{"data.list"});
    EXPECT_EQ(entriesOf(file), std::vector<std::string>{});
}

TEST_F(WriteList, UsageErrorsExitTwo) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"write-list"}, {"write-list", file, "1", "2"}, {"write-list", "", "1"}}) {
        std::vector<std::string> argv = {ZUVCTL_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildResult run = runCapture(argv);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        // rfind with position 0 tests for a prefix. The space after write-list, where a refusal
        // has a colon, tells a usage message from a refused list.
        EXPECT_EQ(run.err.rfind("zuvctl: write-list ", 0), 0u) << run.err;
    }
    // The second call names a usable file and must still create nothing.
    EXPECT_EQ(entriesOf(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace zuv_test
