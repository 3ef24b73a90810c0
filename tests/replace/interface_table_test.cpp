// The table of mobile-data interfaces: each entry checked against the
// kernel's rules for a name, the patterns each family lays, and a call with
// a bad table refused before anything runs.
#include "firewall/interface_table.h"
#include "launch_recorder.h"
#include "log_capture.h"
#include "replace_texts.h"
#include "zuv_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zuv_test::error;
using zuv_test::info;
using zuv_test::LaunchRecorder;
using zuv_test::LibrarySettings;
using zuv_test::LogCapture;
using zuv_test::LogEntry;
using Names = std::vector<std::string>;

// One name for interfaceNameFault and the exact words expected back. The same words end the
// refusal line of a data call, so a change of wording here also breaks the BadTable cases.
struct NameCase {
    const char* name;
    // A plain pointer, so that "no fault" (null) stays distinct from any text.
    const char* fault;  // nullptr: the kernel takes it
};

// Checks one name at a time, without a table or a firewall. An accepted name may end in "+", the
// iptables wildcard for any suffix, and that "+" counts towards the length: "v4-r_rmnet_data" has
// 15 bytes and passes, while the same name with "+" has 16 and is refused.
TEST(InterfaceName, KernelRulesForAName) {
    const NameCase cases[] = {
        {"rmnet+", nullptr},
        {"lo", nullptr},
        {"+", nullptr},
        {"v4-r_rmnet_data", nullptr},  // 15 bytes
        {"", "empty"},
        {"v4-r_rmnet_data+", "longer than 15 bytes"},
        {"rm+net", "\"+\" before its end"},
        {"++", "\"+\" before its end"},
        {"rm net+", "a space or control character"},
        {"rmnet\t+", "a space or control character"},
        {"rmnet\n", "a space or control character"},
        {"rm/net+", "a \"/\""},
        {"!rmnet+", "a \"!\""},
        {"rmnet:1", "a \":\""},
        {"rm\"net", "a quote"},
        {"rm'net", "a quote"},
        {"rm\\net", "a backslash"},
        {".", "not a name the kernel takes"},
        {"..", "not a name the kernel takes"},
    };
    for (const NameCase& c : cases) {
        const char* fault = zuv::interfaceNameFault(c.name);
        // Both sides turn null into "(none)" first, since a std::string must not be built from a
        // null pointer and comparing the bare pointers would compare addresses, not words.
        EXPECT_EQ(fault == nullptr ? std::string("(none)") : std::string(fault),
                  c.fault == nullptr ? std::string("(none)") : std::string(c.fault))
            << "\"" << c.name << "\"";
    }
}

// A table and the patterns expected from it in each family. Order matters, as the lists are
// compared whole: the table's entries come first, then the IPv4 tunnels in the order of their
// uplinks.
struct PatternCase {
    const char* name;
    std::vector<const char*> table;  // without the closing null
    Names ipv4;
    Names ipv6;
};

// Only IPv4 gets the "v4-" names; IPv6 gets the table's entries with duplicates dropped.
TEST(InterfacePatterns, EachFamilyOfATable) {
    // A tunnel is "v4-" plus the entry, cut to 15 bytes. "r_rmnet_data+" would give 16, so the cut
    // takes its "+" and leaves an exact name; "sipa_eth+" gives 12 and keeps its wildcard. With
    // "v+" in the table "v4-rmnet+" is left out, because "v+" already matches every name that
    // begins with "v".
    const PatternCase cases[] = {
        {"TunnelOfEachEntry", {"rmnet+", "ccmni0"}, {"rmnet+", "ccmni0", "v4-rmnet+", "v4-ccmni0"}, {"rmnet+", "ccmni0"}},
        // A tunnel's name is cut where the kernel cuts it: the cut name is
        // the only one a tunnel of such an uplink can have.
        {"LongEntryGetsTheCutTunnel", {"r_rmnet_data+", "sipa_eth+"},
         {"r_rmnet_data+", "sipa_eth+", "v4-r_rmnet_data", "v4-sipa_eth+"}, {"r_rmnet_data+", "sipa_eth+"}},
        {"FifteenByteEntry", {"abcdefghijklmno"}, {"abcdefghijklmno", "v4-abcdefghijkl"}, {"abcdefghijklmno"}},
        // Nothing the table covers already, and never "v4-+".
        {"EveryInterface", {"+"}, {"+"}, {"+"}},
        // A tunnel gets no tunnel of its own: clat does not stack.
        {"TunnelsListedByTheHost", {"v4-ccmni+", "rmnet+", "ccmni+"}, {"v4-ccmni+", "rmnet+", "ccmni+", "v4-rmnet+"},
         {"v4-ccmni+", "rmnet+", "ccmni+"}},
        {"CoveredByAShorterPattern", {"v+", "rmnet+"}, {"v+", "rmnet+"}, {"v+", "rmnet+"}},
        {"DuplicatesOnce", {"rmnet+", "rmnet+"}, {"rmnet+", "v4-rmnet+"}, {"rmnet+"}},
    };
    for (const PatternCase& c : cases) {
        std::vector<const char*> table = c.table;
        // The table carries no length, so its end is marked by a null, which has to be added
        // before data() is taken: push_back may move the storage.
        table.push_back(nullptr);
        EXPECT_EQ(zuv::interfacePatternsOf(table.data(), true), c.ipv4) << c.name;
        EXPECT_EQ(zuv::interfacePatternsOf(table.data(), false), c.ipv6) << c.name;
    }
}

// The default table has 21 entries. None covers another's tunnel and none is a tunnel itself, so
// IPv4 has 21 + 21 = 42 patterns. An entry added to the default table changes this list twice,
// once as itself and once as its tunnel, and the IPv6 count below.
TEST(InterfacePatterns, DefaultTableInIpv4HasEveryTunnel) {
    EXPECT_EQ(zuv::interfacePatternsOf(DataCtl::REPLACE_DATA_INTERFACES, true),
              (Names{"rmnet+",        "pdp+",           "ppp+",          "uwbr+",         "wimax+",
                     "vsnet+",        "ccmni+",         "usb+",          "qmi+",          "wwan+",
                     "cdma_rmnet+",   "ccemni+",        "cc2mni+",       "ccinet+",       "seth_w+",
                     "seth_lte+",     "sipa_eth+",      "svnet0+",       "clat4+",        "r_rmnet_data+",
                     "bond1+",        "v4-rmnet+",      "v4-pdp+",       "v4-ppp+",       "v4-uwbr+",
                     "v4-wimax+",     "v4-vsnet+",      "v4-ccmni+",     "v4-usb+",       "v4-qmi+",
                     "v4-wwan+",      "v4-cdma_rmnet+", "v4-ccemni+",    "v4-cc2mni+",    "v4-ccinet+",
                     "v4-seth_w+",    "v4-seth_lte+",   "v4-sipa_eth+",  "v4-svnet0+",    "v4-clat4+",
                     "v4-r_rmnet_data", "v4-bond1+"}));
    EXPECT_EQ(zuv::interfacePatternsOf(DataCtl::REPLACE_DATA_INTERFACES, false).size(), 21u);
}

// ---- A bad table refuses the call, with nothing run -------------------------

struct TableCase {
    const char* name;
    std::vector<const char*> table;  // with its closing null where it has one
    // Marks the case where the table pointer itself is null, as opposed to a table whose first
    // element is the closing null; the two are refused in different words.
    bool nullTable;
    const char* fault;  // what the log line names
};

// Found by GoogleTest through the argument's type, so a failure prints the case's name and not the
// struct's bytes.
void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }

class BadTable : public ::testing::TestWithParam<TableCase> {
protected:
    // Records the programs the library launches and gives scripted answers, so an empty runs()
    // shows that a call stopped before its first tool.
    LaunchRecorder launcher;
    LogCapture log;
    LibrarySettings settings;
};

TEST_P(BadTable, RefusesEveryDataCallWithNothingRun) {
    const TableCase& c = GetParam();
    // A local that outlives the calls below, since the settings are handed a pointer into its
    // storage.
    std::vector<const char*> table = c.table;
    settings.dataInterfaces(c.nullTable ? nullptr : table.data());

    EXPECT_EQ(replaceDataBlacklist("10001"), 0);
    EXPECT_EQ(checkDataBlacklist("10001"), 0);
    // An empty list blocks no uid, yet the table is still judged and the call refused.
    EXPECT_EQ(replaceDataBlacklist(""), 0);

    EXPECT_TRUE(launcher.runs().empty());
    const std::string fault = c.fault;
    // One line per call, in call order. Only the replace lines add "firewall unchanged", as a
    // check has nothing to change.
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{error("replaceDataBlacklist: refused " + fault + "; firewall unchanged"),
                                                  error("checkDataBlacklist: refused " + fault),
                                                  error("replaceDataBlacklist: refused " + fault + "; firewall unchanged")}));
}

// MMS reads no interface table.
TEST_P(BadTable, LeavesMmsAlone) {
    std::vector<const char*> table = GetParam().table;
    settings.dataInterfaces(GetParam().nullTable ? nullptr : table.data());
    // The save is scripted to print a filter table, which the replace reads before it writes its
    // own rules.
    launcher.answer({"/system/bin/iptables-save", "-t", "filter"}, zuv_test::prints(zuv_test::kBareFilterTable));
    EXPECT_EQ(replaceMmsBlacklist("10003"), 1);
    EXPECT_EQ(launcher.runs().size(), 2u);
    // One uid makes three rules: one for each of the two MMS addresses, sending it to the
    // sub-chain, and the DROP there. The saved table in the next test shows the same three.
    EXPECT_EQ(log.lines(), std::vector<LogEntry>{info("replaceMmsBlacklist: IPv4 committed, uids 1, rules 3")});
}

// Nor does it know which interfaces are mobile while the table is bad:
// every interface counts as one above the MMS jump, even one that no table
// would name.
TEST_P(BadTable, CountsEveryInterfaceAsMobileAboveTheMmsJump) {
    std::vector<const char*> table = GetParam().table;
    settings.dataInterfaces(GetParam().nullTable ? nullptr : table.data());
    // The saved chains already hold the right layout for uid 10003, so the ACCEPT on eth0 above
    // the jump is the only thing the check can object to.
    launcher.answer({"/system/bin/iptables-save", "-t", "filter"},
                    zuv_test::prints("*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n"
                                     ":blacklist-mms - [0:0]\n:blacklist-mms-1 - [0:0]\n"
                                     "-A OUTPUT -o eth0 -j ACCEPT\n-A OUTPUT -j blacklist-mms\n"
                                     "-A blacklist-mms -d 10.0.0.200/32 -m owner --uid-owner 10003 -g blacklist-mms-1\n"
                                     "-A blacklist-mms -d 10.0.0.172/32 -m owner --uid-owner 10003 -g blacklist-mms-1\n"
                                     "-A blacklist-mms-1 -m owner --uid-owner 10003 -j DROP\nCOMMIT\n"));
    EXPECT_EQ(checkMmsBlacklist("10003"), 0);
    // The replace reads the same scripted table as the check, and succeeds where the check
    // reported a difference.
    EXPECT_EQ(replaceMmsBlacklist("10003"), 1);
    EXPECT_EQ(log.lines(),
              (std::vector<LogEntry>{error("checkMmsBlacklist: IPv4 differs: OUTPUT rule 1 \"-A OUTPUT -o eth0 -j ACCEPT\" "
                                           "may accept before the jump"),
                                     info("replaceMmsBlacklist: IPv4 committed, uids 1, rules 3")}));
}

std::vector<TableCase> badTables() {
    // Each entry is valid by itself, so only the count can be at fault: 65 is one past the limit
    // of 64. The closing null is not counted as an entry.
    std::vector<const char*> tooMany(65, "rmnet+");
    tooMany.push_back(nullptr);
    // Entries are numbered from 1 in the log, and the first bad one is named: in "Space" two good
    // entries come first, so the fault is at entry 3.
    return {
        {"TooLong", {"rmnet+", "v4-r_rmnet_data+", nullptr}, false,
         "interface entry 2 \"v4-r_rmnet_data+\": longer than 15 bytes"},
        {"PlusInTheMiddle", {"rm+net", nullptr}, false, "interface entry 1 \"rm+net\": \"+\" before its end"},
        {"Space", {"rmnet+", "ccmni+", "rm net+", nullptr}, false,
         "interface entry 3 \"rm net+\": a space or control character"},
        {"Slash", {"rm/net+", nullptr}, false, "interface entry 1 \"rm/net+\": a \"/\""},
        {"Bang", {"rmnet+", "!wlan+", nullptr}, false, "interface entry 2 \"!wlan+\": a \"!\""},
        {"EmptyEntry", {"rmnet+", "", "ccmni+", nullptr}, false, "interface entry 2 \"\": empty"},
        {"EmptyTable", {nullptr}, false, "empty interface table"},
        {"NullTable", {}, true, "null interface table"},
        {"MoreThan64", tooMany, false, "interface table of more than 64 entries"},
    };
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BadTable, ::testing::ValuesIn(badTables()),
                         [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

}  // namespace
