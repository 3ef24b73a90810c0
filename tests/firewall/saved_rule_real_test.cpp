// Hostile rules as the real tools save them back (legacy and nft, IPv4 and
// IPv6, each test in a fresh network namespace), and the rule grammar's
// reading of each: a comment whose text is an option's word, interface names
// with quotes and backslashes in them, strings that need the tool's quotes.
#include "firewall/rule_grammar.h"
#include "netns.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

using Lines = std::vector<std::string>;

struct Tools {
    std::string name;  // "iptables_legacy", "ip6tables_nft", ...
    FamilyTools family;
};
void PrintTo(const Tools& tools, std::ostream* out) { *out << tools.name; }

std::vector<Tools> allTools() {
    std::vector<Tools> all;
    for (const Backend& backend : realBackends()) all.push_back({"iptables_" + backend.name, backend.ipv4});
    for (const Backend& backend : realBackends()) all.push_back({"ip6tables_" + backend.name, backend.ipv6});
    return all;
}

// A rule's options written out: "! -o x" as "!-o[x]", a module's as
// "comment:--comment[-o]", each value in brackets.
std::string spelled(const std::vector<zuv::RuleOption>& options) {
    std::string text;
    for (const zuv::RuleOption& option : options) {
        if (!text.empty()) text += ' ';
        if (option.negated) text += '!';
        if (!option.module.empty()) text += option.module + ':';
        text += option.name;
        for (const std::string& value : option.values) text += "[" + value + "]";
    }
    return text;
}

struct SavedCase {
    Lines args;          // after "-A OUTPUT", for the tool
    const char* saved;   // the line its save prints
    const char* tests;   // as read back
    const char* target;
    const char* targetOptions;
};

class SavedRuleOnRealTools : public ::testing::TestWithParam<Tools> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        for (const std::string& path : {GetParam().family.tool, GetParam().family.save}) {
            ASSERT_EQ(access(path.c_str(), X_OK), 0) << path << " missing";
        }
        inside_ = std::make_unique<FreshNamespace>();
        ASSERT_TRUE(inside_->ok());
    }
    void TearDown() override { inside_.reset(); }

    // The rule's line in the save of a table that holds it alone.
    std::string savedLine(const Lines& args) {
        Lines argv = {GetParam().family.tool, "-w", "-A", "OUTPUT"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProgramResult added = runProgram(argv);
        EXPECT_EQ(added.exitCode, 0) << added.output;
        const ProgramResult saved = runProgram({GetParam().family.save, "-t", "filter"});
        EXPECT_EQ(saved.exitCode, 0) << saved.output;
        std::string line;
        const size_t start = saved.output.find("\n-A OUTPUT ");
        if (start != std::string::npos) {
            const size_t end = saved.output.find('\n', start + 1);
            line = saved.output.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        }
        const ProgramResult flushed = runProgram({GetParam().family.tool, "-w", "-F", "OUTPUT"});
        EXPECT_EQ(flushed.exitCode, 0) << flushed.output;
        return line;
    }

    std::unique_ptr<FreshNamespace> inside_;
};

TEST_P(SavedRuleOnRealTools, EachOptionReadWithTheWordsTheToolPrintedForIt) {
    const std::vector<SavedCase> cases = {
        {{"-m", "comment", "--comment", "-o", "-j", "ACCEPT"}, "-A OUTPUT -m comment --comment -o -j ACCEPT",
         "comment:--comment[-o]", "ACCEPT", ""},
        {{"-m", "comment", "--comment", "--match", "-j", "ACCEPT"}, "-A OUTPUT -m comment --comment --match -j ACCEPT",
         "comment:--comment[--match]", "ACCEPT", ""},
        {{"!", "-o", "\"\"+", "-j", "ACCEPT"}, "-A OUTPUT ! -o \"\"+ -j ACCEPT", "!-o[\"\"+]", "ACCEPT", ""},
        {{"!", "-o", "\"+\"", "-j", "ACCEPT"}, "-A OUTPUT ! -o \"+\" -j ACCEPT", "!-o[\"+\"]", "ACCEPT", ""},
        {{"-o", "a\\b", "-j", "ACCEPT"}, "-A OUTPUT -o a\\b -j ACCEPT", "-o[a\\b]", "ACCEPT", ""},
        {{"-m", "comment", "--comment", "a \"b\" \\ 'c", "-j", "DROP"},
         "-A OUTPUT -m comment --comment \"a \\\"b\\\" \\\\ \\'c\" -j DROP", "comment:--comment[a \"b\" \\ 'c]", "DROP",
         ""},
        {{"-m", "comment", "--comment", "", "-j", "ACCEPT"}, "-A OUTPUT -m comment --comment \"\" -j ACCEPT",
         "comment:--comment[]", "ACCEPT", ""},
        {{"-j", "LOG", "--log-prefix", "out -j ACCEPT "}, "-A OUTPUT -j LOG --log-prefix \"out -j ACCEPT \"", "", "LOG",
         "--log-prefix[out -j ACCEPT ]"},
        {{"-p", "tcp", "-m", "tcp", "--tcp-flags", "SYN,ACK", "SYN", "-m", "owner", "!", "--uid-owner", "0-9999", "-j",
          "REJECT", "--reject-with", "tcp-reset"},
         "-A OUTPUT -p tcp -m tcp --tcp-flags SYN,ACK SYN -m owner ! --uid-owner 0-9999 -j REJECT --reject-with "
         "tcp-reset",
         "-p[tcp] tcp:--tcp-flags[SYN,ACK][SYN] !owner:--uid-owner[0-9999]", "REJECT", "--reject-with[tcp-reset]"},
    };
    for (const SavedCase& c : cases) {
        const std::string line = savedLine(c.args);
        EXPECT_EQ(line, c.saved);
        const zuv::SavedRule rule = zuv::readSavedRule(line);
        EXPECT_TRUE(rule.understood) << line;
        EXPECT_EQ(spelled(rule.tests), c.tests) << line;
        EXPECT_EQ(rule.target, c.target) << line;
        EXPECT_EQ(spelled(rule.targetOptions), c.targetOptions) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, SavedRuleOnRealTools, ::testing::ValuesIn(allTools()),
                         [](const ::testing::TestParamInfo<Tools>& info) { return info.param.name; });

}  // namespace
}  // namespace zuv_test
