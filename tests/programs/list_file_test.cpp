// The keeper's reading of one list file, directly: which files and
// directories it trusts, the edges of its bounds, and the framework's
// backup file. The lists live as on a device, two trusted directories deep:
// ROOT/zuv (0711, as /data/misc/zuv_data) and ROOT/zuv/lists (0700); ROOT
// stands for what is above them, which the keeper does not ask about.
#include "list_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

namespace zuv_test {
namespace {

using zuvkeeper::ListRead;

constexpr uid_t kWriter = 1000;

struct Tree {
    std::string root;   // ROOT
    std::string data;   // ROOT/zuv
    std::string lists;  // ROOT/zuv/lists
    std::string file;   // ROOT/zuv/lists/data.list
};

void put(const std::string& path, const std::string& text, mode_t mode = 0600, uid_t uid = 0, gid_t gid = 0) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
}

// count uids with a gap between each two: as many ranges as uids.
std::string alternatingUids(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : "|") + std::to_string(100000 + 2 * i);
    return text;
}

// A list of exactly bytes bytes, newline included: uid 10001 again and
// again, the rest empty fields.
std::string listOfBytes(size_t bytes) {
    std::string text;
    while (text.size() + 6 < bytes) text += "10001|";
    text.resize(bytes - 1, '|');
    return text + "\n";
}

struct ReadCase {
    const char* name;
    std::function<void(const Tree&)> make;  // after data.list holds "10001|10002\n"
    ListRead::Outcome outcome;
    std::string expected;  // Listed: the list ("*" for any); Refused: the fault, ROOT for the tree's root
    size_t uids = 0;       // Listed
    bool fromBackup = false;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

const ListRead::Outcome kListed = ListRead::Outcome::Listed;
const ListRead::Outcome kMissing = ListRead::Outcome::Missing;
const ListRead::Outcome kRefused = ListRead::Outcome::Refused;

const ReadCase kCases[] = {
    {"Plain", [](const Tree&) {}, kListed, "10001|10002", 2},
    {"Missing", [](const Tree& t) { ASSERT_EQ(unlink(t.file.c_str()), 0); }, kMissing, ""},
    {"DirectoryMissing", [](const Tree& t) { ASSERT_EQ(system(("rm -r " + t.lists).c_str()), 0); }, kMissing, ""},

    // The length bound's edge: the file holds at most 4 MiB.
    {"ExactlyTheFileBound", [](const Tree& t) { put(t.file, listOfBytes(4u << 20)); }, kListed, "*", 1},
    {"OneByteOverTheFileBound", [](const Tree& t) { put(t.file, listOfBytes((4u << 20) + 1)); }, kRefused,
     "it is longer than 4194304 bytes"},
    // The library's bound, in ranges of consecutive uids.
    {"ExactlyTheRangeBound", [](const Tree& t) { put(t.file, alternatingUids(278383)); }, kListed, "*", 278383},
    {"OneRangeOverTheBound", [](const Tree& t) { put(t.file, alternatingUids(278384)); }, kRefused,
     "not a list the library can lay: 278384 ranges, at most 278383"},
    {"ManyUidsInOneRange",
     [](const Tree& t) {
         std::string text;
         for (int uid = 100000; uid < 400000; ++uid) text += std::to_string(uid) + "|";
         put(t.file, text);
     },
     kListed, "*", 300000},

    // The file's owner is its uid, whatever its group.
    {"WritersFileInAnAppsGroup", [](const Tree& t) { put(t.file, "10003\n", 0600, kWriter, 10001); }, kListed,
     "10003", 1},
    {"AppsFileInRootsGroup", [](const Tree& t) { put(t.file, "10003\n", 0600, 10001, 0); }, kRefused,
     "it is owned by uid 10001, not by root or the writer uid 1000"},
    {"AppsFileInTheWritersGroup", [](const Tree& t) { put(t.file, "10003\n", 0600, 10001, kWriter); }, kRefused,
     "it is owned by uid 10001, not by root or the writer uid 1000"},

    // The lists' directory and the one above: root's or the writer's,
    // writable by no one else; above them, whatever the device has.
    {"DirectoriesOfTheWriter",
     [](const Tree& t) {
         ASSERT_EQ(chown(t.lists.c_str(), kWriter, kWriter), 0);
         ASSERT_EQ(chown(t.data.c_str(), kWriter, kWriter), 0);
     },
     kListed, "10001|10002", 2},
    {"ListsWritableByOthersOnly", [](const Tree& t) { ASSERT_EQ(chmod(t.lists.c_str(), 0702), 0); }, kRefused,
     "its directory ROOT/zuv/lists is writable by group or others (mode 0702)"},
    {"ListsWritableByGroup", [](const Tree& t) { ASSERT_EQ(chmod(t.lists.c_str(), 0730), 0); }, kRefused,
     "its directory ROOT/zuv/lists is writable by group or others (mode 0730)"},
    {"ListsOwnedByAnApp", [](const Tree& t) { ASSERT_EQ(chown(t.lists.c_str(), 10001, 10001), 0); }, kRefused,
     "its directory ROOT/zuv/lists is owned by uid 10001, not by root or the writer uid 1000"},
    // The app that owns the directory removes the list: no empty list.
    {"ListsOwnedByAnAppFileRemoved",
     [](const Tree& t) {
         ASSERT_EQ(chown(t.lists.c_str(), 10001, 10001), 0);
         ASSERT_EQ(unlink(t.file.c_str()), 0);
     },
     kRefused, "its directory ROOT/zuv/lists is owned by uid 10001, not by root or the writer uid 1000"},
    {"DataDirectoryWritableByOthers", [](const Tree& t) { ASSERT_EQ(chmod(t.data.c_str(), 0777), 0); }, kRefused,
     "its directory ROOT/zuv is writable by group or others (mode 0777)"},
    {"DataDirectoryOwnedByAnApp", [](const Tree& t) { ASSERT_EQ(chown(t.data.c_str(), 10001, 0), 0); }, kRefused,
     "its directory ROOT/zuv is owned by uid 10001, not by root or the writer uid 1000"},
    // Anyone may move the lists' directory away from a 0777 one.
    {"DataDirectoryWritableByOthersListsMovedAway",
     [](const Tree& t) {
         ASSERT_EQ(chmod(t.data.c_str(), 0777), 0);
         ASSERT_EQ(rename(t.lists.c_str(), (t.lists + ".away").c_str()), 0);
     },
     kRefused, "its directory ROOT/zuv is writable by group or others (mode 0777)"},
    // As /data/misc on a device (01771 system misc).
    {"GroupWritableAboveTheDataDirectory",
     [](const Tree& t) {
         ASSERT_EQ(chmod(t.root.c_str(), 01771), 0);
         ASSERT_EQ(chown(t.root.c_str(), kWriter, 9998), 0);
     },
     kListed, "10001|10002", 2},

    // The framework's AtomicFile: while NAME.bak exists, it is the list.
    {"BackupBesideAHalfWrittenFile",
     [](const Tree& t) {
         put(t.file + ".bak", "10001|10002|10003\n");
         put(t.file, "10001|1000");
     },
     kListed, "10001|10002|10003", 3, true},
    {"BackupAlone",
     [](const Tree& t) { ASSERT_EQ(rename(t.file.c_str(), (t.file + ".bak").c_str()), 0); },
     kListed, "10001|10002", 2, true},
    {"BackupHeldToTheFilesTrust",
     [](const Tree& t) { put(t.file + ".bak", "10003\n", 0620); }, kRefused,
     "its backup data.list.bak is writable by group or others (mode 0620)"},
    {"BackupOfAnApp", [](const Tree& t) { put(t.file + ".bak", "10003\n", 0600, 10001, 0); }, kRefused,
     "its backup data.list.bak is owned by uid 10001, not by root or the writer uid 1000"},
    {"BackupNotAList", [](const Tree& t) { put(t.file + ".bak", "10003|1x\n"); }, kRefused,
     "its backup data.list.bak is not a list: refused uid \"1x\""},
    {"BackupOverTheRangeBound", [](const Tree& t) { put(t.file + ".bak", alternatingUids(278384)); }, kRefused,
     "its backup data.list.bak is not a list the library can lay: 278384 ranges, at most 278383"},
    {"BackupSymlink",
     [](const Tree& t) { ASSERT_EQ(symlink(t.file.c_str(), (t.file + ".bak").c_str()), 0); }, kRefused,
     "its backup data.list.bak is a symlink"},
    {"BackupOfAnotherFile", [](const Tree& t) { put(t.lists + "/mms.list.bak", "10003\n"); }, kListed,
     "10001|10002", 2},
};

class ListFile : public ::testing::TestWithParam<ReadCase> {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the owners of the files need root";
        char pattern[] = "/tmp/zuv-list-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tree.root = pattern;
        tree.data = tree.root + "/zuv";
        tree.lists = tree.data + "/lists";
        tree.file = tree.lists + "/data.list";
        ASSERT_EQ(mkdir(tree.data.c_str(), 0711), 0);
        ASSERT_EQ(mkdir(tree.lists.c_str(), 0700), 0);
        // mkdir's mode passes through the umask.
        ASSERT_EQ(chmod(tree.data.c_str(), 0711), 0);
        put(tree.file, "10001|10002\n");
    }
    void TearDown() override {
        if (!tree.root.empty()) (void)system(("rm -rf " + tree.root).c_str());
    }
    Tree tree;
};

TEST_P(ListFile, ReadsAsTrusted) {
    const ReadCase& c = GetParam();
    c.make(tree);
    ListRead read = zuvkeeper::readListFile(tree.file, kWriter);
    EXPECT_EQ(static_cast<int>(read.outcome), static_cast<int>(c.outcome)) << read.fault;
    if (c.outcome == kRefused) {
        std::string fault = c.expected;
        size_t at = fault.find("ROOT");
        if (at != std::string::npos) fault.replace(at, 4, tree.root);
        EXPECT_EQ(read.fault, fault);
    } else {
        EXPECT_EQ(read.fault, "");
        if (c.expected != "*") {
            EXPECT_EQ(read.list, c.expected);
        }
        EXPECT_EQ(read.uidCount, c.uids);
        EXPECT_EQ(read.fromBackup, c.fromBackup);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ListFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zuv_test
