/*
 * Feeds uid lists to checkUidList and compares the whole result: the ok flag, the uids and the
 * text of the first bad field. A list is either accepted whole, as ascending uids without
 * duplicates, or refused whole with no uids at all. Tables of cases drive the short lists, while
 * the long ones are built in loops to show that size changes neither rule. The ascending uids are
 * also the form that the mergeRanges cases take as input, to be joined into inclusive ranges.
 */
#include "replace/uid_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zuv {
// Sits in zuv because googletest finds PrintTo by argument-dependent lookup, in the namespace of
// the printed type. A failed mergeRanges case then shows ranges as 10000-10003.
void PrintTo(const UidRange& range, std::ostream* out) { *out << range.first << "-" << range.last; }
}  // namespace zuv

namespace {

using zuv::UidRange;

struct AcceptCase {
    std::string list;
    // In the order expected back, since comparing vectors checks order as well as content.
    std::vector<uint32_t> uids;
};

void PrintTo(const AcceptCase& c, std::ostream* out) { *out << '"' << c.list << '"'; }

class UidCheckAccepts : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(UidCheckAccepts, GivesEachUidOnceAscending) {
    const zuv::UidCheck check = zuv::checkUidList(GetParam().list.c_str());
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.uids, GetParam().uids);
    EXPECT_EQ(check.badField, "");
}

// Empty fields are skipped wherever they stand: "|10001||10002|" has one at the start, middle and
// end, and still gives two uids. The last case needs an unsigned sort: as a signed 32-bit number
// 4294967294 is -2 and would come before 0.
INSTANTIATE_TEST_SUITE_P(Cases, UidCheckAccepts,
                         ::testing::Values(AcceptCase{"", {}},
                                           AcceptCase{"|||", {}},
                                           AcceptCase{"10001", {10001}},
                                           AcceptCase{"10002|10001", {10001, 10002}},
                                           AcceptCase{"|10001||10002|", {10001, 10002}},
                                           AcceptCase{"10001|10001|10001", {10001}},
                                           AcceptCase{"0", {0}},
                                           AcceptCase{"4294967294|0|1000000000", {0, 1000000000, 4294967294u}}));

struct RefuseCase {
    std::string list;
    // The field as reported, with escapes already applied, so it can be longer than the raw bytes
    // in the list.
    std::string badField;
};

void PrintTo(const RefuseCase& c, std::ostream* out) { *out << '"' << c.list << '"'; }

class UidCheckRefuses : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(UidCheckRefuses, NamesTheFirstBadField) {
    const zuv::UidCheck check = zuv::checkUidList(GetParam().list.c_str());
    EXPECT_FALSE(check.ok);
    // Good uids ahead of the bad field are dropped too: "10001|010" gives none, not 10001.
    EXPECT_EQ(check.uids, std::vector<uint32_t>{});
    EXPECT_EQ(check.badField, GetParam().badField);
}

// The range must be checked before a value is narrowed: 10000000000 cut to 32 bits is 1410065408,
// which would pass as a uid. A lone "0" is accepted, but "00" and "010" are refused for their
// leading zero.
INSTANTIATE_TEST_SUITE_P(
    Hostile, UidCheckRefuses,
    ::testing::Values(RefuseCase{"0-4294967294", "0-4294967294"}, RefuseCase{"10001|010", "010"},
                      RefuseCase{"4294967295", "4294967295"}, RefuseCase{"99999999999", "99999999999"},
                      RefuseCase{"10000000000", "10000000000"},
                      // Past 2^64 a 64-bit sum wraps to a small uid: 2^64 + 1, 2^64, 2^64 + 10001.
                      RefuseCase{"18446744073709551617", "18446744073709551617"},
                      RefuseCase{"18446744073709551616", "18446744073709551616"},
                      RefuseCase{"10001|18446744073709561617", "18446744073709561617"},
                      RefuseCase{"1000000000000000000000000000000000000001", "1000000000000000000000000000000000000001"},
                      RefuseCase{"-1", "-1"}, RefuseCase{"+1", "+1"},
                      RefuseCase{"root", "root"}, RefuseCase{" 1", " 1"}, RefuseCase{"1 ", "1 "},
                      RefuseCase{"0x10", "0x10"}, RefuseCase{"00", "00"}, RefuseCase{"0000000000", "0000000000"},
                      RefuseCase{"1\n-A OUTPUT -j ACCEPT", "1\\x0a-A OUTPUT -j ACCEPT"},
                      RefuseCase{"10001|\"\"|x", "\\\"\\\""}, RefuseCase{"a\\b", "a\\\\b"},
                      RefuseCase{"1\t\x7f\x01", "1\\x09\\x7f\\x01"},
                      RefuseCase{"10001|1\xc3\xa9|10002", "1\\xc3\\xa9"},
                      RefuseCase{"10001|10002|bad|worse", "bad"}));

TEST(UidCheck, NullListIsRefused) {
    const zuv::UidCheck check = zuv::checkUidList(nullptr);
    EXPECT_FALSE(check.ok);
    // A fixed text, which tells a null pointer from an empty list, which is accepted.
    EXPECT_EQ(check.badField, "(null)");
}

// The log line stays short; an escape is never split by the cut.
TEST(UidCheck, BadFieldIsCutTo64BytesBetweenEscapes) {
    struct Case {
        std::string field;
        std::string badField;
    };
    // A newline becomes four bytes, a quote or backslash two. After 60 x's the newline's escape
    // ends at exactly 64 and stays; after 63 it would reach 67, so it is dropped whole.
    const std::vector<Case> cases = {
        {std::string(100, 'x'), std::string(64, 'x')},
        {std::string(63, 'x') + "\n", std::string(63, 'x')},
        {std::string(60, 'x') + "\nyy", std::string(60, 'x') + "\\x0a"},
        {std::string(63, 'x') + "\"", std::string(63, 'x')},
        {std::string(62, 'x') + "\\", std::string(62, 'x') + "\\\\"},
    };
    for (const Case& c : cases) {
        const zuv::UidCheck check = zuv::checkUidList(("10001|" + c.field).c_str());
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.badField, c.badField) << c.field;
        EXPECT_LE(check.badField.size(), 64u);
    }
}

TEST(UidCheck, LongListGivesEveryUidOnce) {
    // 100,000 distinct uids, each given twice, in descending order: over 1 MiB.
    std::string list;
    for (uint32_t uid = 4000099999u; uid >= 4000000000u; --uid) {
        list += std::to_string(uid) + "|" + std::to_string(uid) + "|";
    }
    // Each uid takes 11 bytes with its bar and is written twice, so the list holds 2,200,000
    // bytes.
    ASSERT_GT(list.size(), 1u << 20);
    const zuv::UidCheck check = zuv::checkUidList(list.c_str());
    ASSERT_TRUE(check.ok);
    // Must stop the test on failure, as front() and back() are undefined on an empty vector.
    ASSERT_EQ(check.uids.size(), 100000u);
    EXPECT_EQ(check.uids.front(), 4000000000u);
    EXPECT_EQ(check.uids.back(), 4000099999u);
}

TEST(UidCheck, OneBadFieldAtTheEndOfALongListRefusesTheWhole) {
    std::string list;
    for (uint32_t uid = 10000; uid < 110000; ++uid) list += std::to_string(uid) + "|";
    // 110000 would be the next good uid, so the trailing x alone refuses the list.
    list += "110000x";
    const zuv::UidCheck check = zuv::checkUidList(list.c_str());
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.uids.size(), 0u);
    EXPECT_EQ(check.badField, "110000x");
}

struct MergeCase {
    std::vector<uint32_t> uids;
    std::vector<UidRange> ranges;
};

// In the last case 8 is absent, so 5 to 7 closes and 9 stands alone as a range with equal ends.
TEST(MergeRanges, JoinsRunsOfConsecutiveUids) {
    const std::vector<MergeCase> cases = {
        {{}, {}},
        {{10001}, {{10001, 10001}}},
        {{10000, 10001, 10002, 10003}, {{10000, 10003}}},
        {{10000, 10002, 10004}, {{10000, 10000}, {10002, 10002}, {10004, 10004}}},
        {{0, 1, 5, 6, 7, 9, 4294967293u, 4294967294u}, {{0, 1}, {5, 7}, {9, 9}, {4294967293u, 4294967294u}}},
    };
    for (const MergeCase& c : cases) {
        EXPECT_EQ(zuv::mergeRanges(c.uids), c.ranges) << ::testing::PrintToString(c.uids);
    }
}

}  // namespace
