/*
 * Checks a splitter that walks a "|"-separated list in place: each case runs it to the end over
 * its own copy, then compares the uids it returned and the bytes it left in the buffer.
 */
#include "per_rule/uid_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct UidCase {
    std::string list;
    std::vector<std::string> uids;
    // The caller's buffer afterwards: "|" that ended a uid became NUL (shown as '0').
    std::string after;
};

void PrintTo(const UidCase& c, std::ostream* out) { *out << '"' << c.list << '"'; }

class UidListSplit : public ::testing::TestWithParam<UidCase> {};

TEST_P(UidListSplit, YieldsUidsAndOverwritesTheirSeparators) {
    const UidCase& c = GetParam();
    std::string buffer = c.list;
    zuv::UidListSplitter splitter(&buffer[0]);
    std::vector<std::string> uids;
    while (char* uid = splitter.next()) {
        uids.push_back(uid);
    }
    EXPECT_EQ(uids, c.uids);
    for (char& ch : buffer) {
        if (ch == '\0') ch = '0';
    }
    EXPECT_EQ(buffer, c.after);
    // Once the list is used up, a further call must still return null.
    EXPECT_EQ(splitter.next(), nullptr);
}

// In "|10001||10002|" only the separators right after a uid are overwritten; the leading one and
// the second of the pair are skipped and stay, giving "|100010|100020".
INSTANTIATE_TEST_SUITE_P(Cases, UidListSplit,
                         ::testing::Values(UidCase{"", {}, ""},
                                           UidCase{"|||", {}, "|||"},
                                           UidCase{"10001", {"10001"}, "10001"},
                                           UidCase{"10001|10002", {"10001", "10002"}, "10001010002"},
                                           UidCase{"|10001||10002|", {"10001", "10002"}, "|100010|100020"},
                                           UidCase{"a b|$(id)", {"a b", "$(id)"}, "a b0$(id)"}));

}  // namespace
