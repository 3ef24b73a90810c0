/*
 * Checks how zuv::splitCommandLine turns a line of text into arguments. Each SplitCase row gives
 * the text, the argument limit and the expected outcome; the test body splits a writable copy of
 * the text and compares first the count, then the arguments. A space separates wherever it stands,
 * so leading, doubled and trailing spaces yield empty arguments, while a tab stays inside its
 * argument. More arguments than the limit give -1.
 */
#include "per_rule/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
    const char* text;
    int maxArgs;
    int expectedCount;
    std::vector<std::string> expected;
};

void PrintTo(const SplitCase& c, std::ostream* out) { *out << '"' << c.text << "\" max " << c.maxArgs; }

class SplitCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, SplitsAtEverySpace) {
    const SplitCase& c = GetParam();
    std::string text = c.text;
    std::vector<char*> args(c.maxArgs + 1, nullptr);
    int count = zuv::splitCommandLine(&text[0], args.data(), c.maxArgs);
    ASSERT_EQ(count, c.expectedCount);
    // A count of -1 must not reach the iterator arithmetic, where the range would end before it
    // begins; a refused split compares as an empty list.
    std::vector<std::string> got(args.begin(), args.begin() + (count > 0 ? count : 0));
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitCommandLine,
                         ::testing::Values(SplitCase{"", 4, 1, {""}},
                                           SplitCase{"-w -N chain", 4, 3, {"-w", "-N", "chain"}},
                                           SplitCase{"a  b", 4, 3, {"a", "", "b"}},
                                           SplitCase{"a ", 4, 2, {"a", ""}},
                                           SplitCase{" a", 4, 2, {"", "a"}},
                                           SplitCase{"a\tb", 4, 1, {"a\tb"}},
                                           SplitCase{"a b c d", 4, 4, {"a", "b", "c", "d"}},
                                           SplitCase{"a b c d e", 4, -1, {}},
                                           SplitCase{"a b c d ", 4, -1, {}}));

}  // namespace
