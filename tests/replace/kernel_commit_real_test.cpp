// A commit through the kernel against the restore tool it stands in for:
// the same text, on the same table, in two fresh network namespaces, one
// committed by the legacy restore tool and one through the kernel, must
// leave tables that the save tool prints alike, line for line (counters
// and comments aside), and that the tools then edit alike.
#include "netns.h"
#include "replace/kernel_commit.h"
#include "replace/kernel_table.h"
#include "replace/layout.h"
#include "replace/restore_text.h"
#include "replace/saved_blacklist.h"
#include "replace/uid_set.h"

#include <gtest/gtest.h>
#include <linux/netfilter_ipv4/ip_tables.h>
#include <linux/netfilter_ipv6/ip6_tables.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

using Lines = std::vector<std::string>;

// How a case's steps commit their texts: all by the tool, all through the
// kernel, or in turn, through the kernel first (so that each reads what the
// other laid).
enum class Commit { ByTool, ThroughKernel, InTurn };

struct Family {
    const char* name;
    bool ipv6;
};

// One step of a case: a list replaced (its text as the library writes it
// from a fresh read), or a tool's command.
struct Step {
    enum Kind { Replace, PutBack, Tool } kind;
    zuv::BlacklistKind blacklist;
    const char* list;
    Lines args;  // for Tool
};

struct Case {
    std::string name;
    bool ipv6;
    std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

Step replaceStep(zuv::BlacklistKind kind, const char* list) { return {Step::Replace, kind, list, {}}; }
Step putBackStep() { return {Step::PutBack, zuv::BlacklistKind::Data, "", {}}; }
Step tool(Lines args) { return {Step::Tool, zuv::BlacklistKind::Data, "", std::move(args)}; }

const zuv::BlacklistKind kData = zuv::BlacklistKind::Data;
const zuv::BlacklistKind kMms = zuv::BlacklistKind::Mms;

// Foreign rules the commit must keep as they are: in OUTPUT above and below
// the jump, in other chains, one that jumps, one that goes to another chain,
// a rule without a target, matches the library never writes.
const std::vector<Step> kForeign = {
    tool({"-N", "fw_OUTPUT"}),
    tool({"-N", "oem_out"}),
    tool({"-A", "OUTPUT", "-j", "oem_out"}),
    tool({"-A", "OUTPUT", "-o", "lo", "-j", "ACCEPT"}),
    tool({"-A", "OUTPUT", "-j", "fw_OUTPUT"}),
    tool({"-A", "fw_OUTPUT", "-p", "tcp", "--dport", "80", "-m", "comment", "--comment", "web", "-j", "DROP"}),
    tool({"-A", "fw_OUTPUT", "-m", "limit", "--limit", "5/sec", "-g", "oem_out"}),
    tool({"-A", "fw_OUTPUT", "-m", "mark", "--mark", "0x1"}),
    tool({"-A", "oem_out", "-o", "wlan+", "-j", "RETURN"}),
    tool({"-A", "INPUT", "-i", "lo", "-j", "ACCEPT"}),
    tool({"-P", "FORWARD", "DROP"}),
};

std::vector<Step> withForeign(std::vector<Step> steps) {
    std::vector<Step> all = kForeign;
    all.insert(all.end(), steps.begin(), steps.end());
    return all;
}

const char* const kFive = "10001|10003|10005|10007|10009";
const char* const kMany = "1|3|5|7|9|11|13|15|17|19|21|23|25|27|29|31|33|35";
// Enough sub-chains that their names' order (strcmp: -1, -10, -11, -2...)
// differs from their numbers'.
const std::string kSeventy = [] {
    std::string list;
    for (int uid = 1; uid <= 140; uid += 2) list += (list.empty() ? "" : "|") + std::to_string(uid);
    return list;
}();

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Family family : {Family{"ipv4", false}, Family{"ipv6", true}}) {
        const std::string prefix = family.name;
        auto add = [&](const char* name, std::vector<Step> steps) {
            all.push_back({prefix + "_" + name, family.ipv6, std::move(steps)});
        };
        add("FreshTable", {replaceStep(kData, kFive)});
        add("EmptyList", {replaceStep(kData, "")});
        add("AmongForeignRules", withForeign({replaceStep(kData, kFive)}));
        add("ShorterListOverLonger", withForeign({replaceStep(kData, kMany), replaceStep(kData, kFive)}));
        add("LongerListOverShorter", withForeign({replaceStep(kData, kFive), replaceStep(kData, kMany)}));
        add("ManySubChains", withForeign({replaceStep(kData, kSeventy.c_str()), replaceStep(kData, kMany)}));
        add("PutBack", withForeign({replaceStep(kData, kFive), replaceStep(kData, kMany), putBackStep()}));
        add("EmptyListOverALayout", withForeign({replaceStep(kData, kMany), replaceStep(kData, "")}));
        // The first path's chain, hooked three times: all jumps go, one
        // comes back at the top, and a put-back puts them at their places.
        add("HookedThrice",
            {tool({"-N", "blacklist-data"}), tool({"-A", "OUTPUT", "-j", "blacklist-data"}),
             tool({"-A", "OUTPUT", "-o", "lo", "-j", "ACCEPT"}), tool({"-A", "OUTPUT", "-j", "blacklist-data"}),
             tool({"-A", "blacklist-data", "-m", "owner", "--uid-owner", "10001", "-o", "rmnet+", "-j", "REJECT"}),
             replaceStep(kData, kFive), putBackStep()});
        // A foreign rule names a stale sub-chain: it stays, empty.
        add("StaleSubChainReferenced",
            withForeign({replaceStep(kData, kMany), tool({"-A", "fw_OUTPUT", "-j", "blacklist-data-7"}),
                         replaceStep(kData, kFive)}));
        // An ACCEPT above the jump: the jump moves to the top.
        add("AcceptAboveTheJump",
            {replaceStep(kData, kFive), tool({"-I", "OUTPUT", "1", "-o", "rmnet0", "-j", "ACCEPT"}),
             replaceStep(kData, kMany)});
        // Rules another hand put in our chain, in the words the library
        // reads back: a put-back writes them as the save printed them.
        const std::string network = family.ipv6 ? "2001:db8::/32" : "10.1.0.0/16";
        add("PutBackOfOtherWordsInOurChain",
            {tool({"-N", "blacklist-data"}), tool({"-A", "OUTPUT", "-j", "blacklist-data"}),
             tool({"-A", "blacklist-data", "!", "-o", "wlan+", "-m", "owner", "!", "--uid-owner", "1-5", "-j",
                   "RETURN"}),
             tool({"-A", "blacklist-data", "-d", network, "-o", "lo", "-j", "ACCEPT"}),
             tool({"-A", "blacklist-data", "!", "-d", network, "-j", "REJECT", "--reject-with",
                   family.ipv6 ? "icmp6-adm-prohibited" : "icmp-host-prohibited"}),
             replaceStep(kData, kFive), putBackStep()});
        if (!family.ipv6) {
            add("Mms", withForeign({replaceStep(kMms, kFive), replaceStep(kMms, kMany)}));
            add("MmsAndData", withForeign({replaceStep(kMms, kFive), replaceStep(kData, kMany)}));
        }
    }
    return all;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class KernelCommit : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        ZUV_NEED_KERNEL_TABLES();
    }

    FamilyTools tools() const { return GetParam().ipv6 ? legacyBackend().ipv6 : legacyBackend().ipv4; }

    // The save tool's listing without its comments, every counter zero.
    Lines saved() const {
        const ProgramResult run = runProgram({tools().save, "-t", "filter"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        Lines lines;
        const std::regex counters("\\[[0-9]+:[0-9]+\\]");
        size_t from = 0;
        while (from < run.output.size()) {
            const size_t end = run.output.find('\n', from);
            const std::string line = run.output.substr(from, end - from);
            from = end == std::string::npos ? run.output.size() : end + 1;
            if (!line.empty() && line[0] != '#') lines.push_back(std::regex_replace(line, counters, "[0:0]"));
        }
        return lines;
    }

    std::string restoreByTool(const std::string& text) const {
        char path[] = "/tmp/zuv-kernel-commit-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return "mkstemp failed";
        FILE* file = fdopen(fd, "w");
        fputs(text.c_str(), file);
        fclose(file);
        const ProgramResult run = runProgram({"/bin/sh", "-c", "exec " + tools().restore + " --noflush < " + path});
        unlink(path);
        return run.exitCode == 0 ? "" : "exited " + std::to_string(run.exitCode) + ": " + run.output;
    }

    // The kernel's entries as the commit left them, every counter zero.
    std::vector<unsigned char> entries() const {
        const zuv::TableFamily family = GetParam().ipv6 ? zuv::TableFamily::Ipv6 : zuv::TableFamily::Ipv4;
        zuv::KernelTableSocket socket(family);
        zuv::KernelTableImage image;
        EXPECT_EQ(socket.read("filter", &image), 0);
        const size_t counters = GetParam().ipv6 ? offsetof(ip6t_entry, counters) : offsetof(ipt_entry, counters);
        const size_t next = GetParam().ipv6 ? offsetof(ip6t_entry, next_offset) : offsetof(ipt_entry, next_offset);
        for (size_t at = 0; at + zuv::entryHeaderSize(family) <= image.entries.size();) {
            std::memset(image.entries.data() + at + counters, 0, sizeof(xt_counters));
            uint16_t size = 0;
            std::memcpy(&size, image.entries.data() + at + next, sizeof size);
            if (size == 0) break;
            at += size;
        }
        return image.entries;
    }

    // Runs the case's steps in a fresh namespace; each text it commits in
    // *texts; the save tool's listing after the last step.
    Lines run(Commit how, std::vector<std::string>* texts, std::vector<unsigned char>* kernel) {
        FreshNamespace inside;
        EXPECT_TRUE(inside.ok());
        PrivateToolLock lock;
        const DataCtl::IptIpVersion family = GetParam().ipv6 ? DataCtl::IPT_V6 : DataCtl::IPT_V4;
        std::string putBack;
        for (const Step& step : GetParam().steps) {
            std::string text;
            if (step.kind == Step::Tool) {
                Lines argv = {tools().tool};
                argv.insert(argv.end(), step.args.begin(), step.args.end());
                const ProgramResult ran = runProgram(argv);
                EXPECT_EQ(ran.exitCode, 0) << ran.output;
                continue;
            }
            if (step.kind == Step::PutBack) {
                text = putBack;
            } else {
                const zuv::UidCheck check = zuv::checkUidList(step.list);
                const Lines interfaces = GetParam().ipv6 ? Lines{"rmnet+", "pdp+", "ccmni+"}
                                                         : Lines{"rmnet+", "v4-rmnet+", "pdp+", "ccmni+"};
                const zuv::Layout layout = zuv::layOut(step.blacklist, interfaces, zuv::mergeRanges(check.uids));
                const ProgramResult read = runProgram({tools().save, "-t", "filter"});
                const zuv::SavedBlacklist before = zuv::readSavedBlacklist(read.output, zuv::chainOf(step.blacklist));
                text = zuv::replaceText(layout, before);
                putBack = zuv::putBackText(layout, before);
            }
            const bool byTool = how == Commit::ByTool || (how == Commit::InTurn && texts->size() % 2 == 1);
            texts->push_back(text);
            const std::string failed = byTool ? restoreByTool(text) : zuv::commitThroughKernel(family, text);
            EXPECT_EQ(failed, "") << text;
        }
        *kernel = entries();
        return saved();
    }
};

// The same listing, and the same entries in the kernel byte for byte: what
// the tools compare when they look for a rule (-C, -D) and what they read
// back.
TEST_P(KernelCommit, LeavesWhatTheRestoreToolLeaves) {
    std::vector<std::string> byToolTexts;
    std::vector<unsigned char> byToolEntries;
    const Lines byTool = run(Commit::ByTool, &byToolTexts, &byToolEntries);
    for (const Commit how : {Commit::ThroughKernel, Commit::InTurn}) {
        std::vector<std::string> texts;
        std::vector<unsigned char> kernel;
        EXPECT_EQ(run(how, &texts, &kernel), byTool) << (how == Commit::InTurn ? "in turn" : "through the kernel");
        EXPECT_EQ(texts, byToolTexts);
        EXPECT_TRUE(kernel == byToolEntries) << "the kernel's entries differ";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KernelCommit, ::testing::ValuesIn(cases()), caseName);

}  // namespace
}  // namespace zuv_test
