// The built libzuv_data.so exports its interface and nothing else: no
// helper, template instantiation or library-internal name may leak into its
// dynamic symbol table, and each symbol has the kind of storage the header
// promises (the tool paths writable, the limits read-only).
#include "netns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

TEST(ExportedSymbols, AreExactlyThePublicInterface) {
    ProgramResult nm = runProgram({"/usr/bin/nm", "-D", "--defined-only", "-C", ZUV_DATA_LIBRARY});
    ASSERT_EQ(nm.exitCode, 0) << nm.output;

    // "address type name": keep type and name.
    std::vector<std::string> symbols;
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        size_t type = line.find(' ');
        ASSERT_NE(type, std::string::npos) << line;
        symbols.push_back(line.substr(type + 1));
    }
    std::sort(symbols.begin(), symbols.end());

    std::vector<std::string> expected = {
        "B DataCtl::DATA_CHANEL[abi:cxx11]",
        "D DataCtl::IP6TABLES_PATH",
        "D DataCtl::IPTABLES_PATH",
        "R DataCtl::MAX_CMD_ARGS",
        "R DataCtl::MAX_CMD_LEN",
        "D DataCtl::REPLACE_DATA_INTERFACES",
        "D DataCtl::REPLACE_LOCK_PATH",
        "D DataCtl::REPLACE_TIME_LIMIT_MS",
        "T DataCtl::DataCtl()",  // complete-object constructor
        "T DataCtl::DataCtl()",  // base-object constructor
        "T DataCtl::enableData(char*)",
        "T DataCtl::enableMms(char*)",
        "T DataCtl::prepare(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >)",
        "T DataCtl::runIpxtablesCmd(char const*)",
        "T DataCtl::runIptablesCmd(char const*, DataCtl::IptIpVersion)",
        "T checkDataBlacklist",
        "T checkMmsBlacklist",
        "T enableData",
        "T enableMms",
        "T initZuvDataCtl",
        "T replaceDataBlacklist",
        "T replaceMmsBlacklist",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(symbols, expected);
}

}  // namespace
}  // namespace zuv_test
