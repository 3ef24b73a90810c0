// zuvctl --interfaces: the table read from the command line, a bad name
// refused before the library is loaded, and replace, check and show all
// laying and reading the table given, on the real tools.
#include "child_capture.h"
#include "library_settings.h"
#include "netns.h"
#include "zuvctl_options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace zuv_test {
namespace {

using Args = std::vector<std::string>;
using Names = std::vector<std::string>;

// With this process's own lock file, as every test program has.
ChildResult zuvctl(const Args& args) {
    // The options go in front because the caller's args end with the command and its UIDS, and the
    // program's usage line puts options ahead of COMMAND.
    Args argv = {ZUVCTL_BIN, "--lock", privateLockPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCapture(argv);
}

// A null error marks a value that must be read, and then names holds the expected table. Otherwise
// names stays empty and error holds the whole reason.
struct TableCase {
    const char* value;
    Names names;        // when read
    const char* error;  // when refused
};

TEST(ZuvctlInterfaces, ReadsTheTableOrRefusesABadName) {
    // Entries are counted from 1, and a comma always opens another entry: "rmnet+," has an empty
    // entry 2 just as "rmnet+,,ccmni+" has. "v4-r_rmnet_data+" is 16 bytes with its plus sign, one
    // over the limit. The empty text gets a reason of its own, with no entry number.
    const TableCase cases[] = {
        {"rmnet+,ccmni+,tun+", {"rmnet+", "ccmni+", "tun+"}, nullptr},
        {"lo", {"lo"}, nullptr},
        {"rmnet+,,ccmni+", {}, "--interfaces: interface entry 2 \"\": empty"},
        {"rmnet+,", {}, "--interfaces: interface entry 2 \"\": empty"},
        {"rm net+", {}, "--interfaces: interface entry 1 \"rm net+\": a space or control character"},
        {"rmnet+,v4-r_rmnet_data+", {}, "--interfaces: interface entry 2 \"v4-r_rmnet_data+\": longer than 15 bytes"},
        {"", {}, "--interfaces needs interface names separated by commas, not an empty text"},
    };
    for (const TableCase& c : cases) {
        // The command is a plain "show", which takes no argument, so a refusal can come only from
        // the value under test. The count passed to parseOptions must stay equal to the four words
        // here.
        const char* argv[] = {"zuvctl", "--interfaces", c.value, "show"};
        zuvctl::Options options;
        std::string error;
        const bool read = zuvctl::parseOptions(4, argv, &options, &error);
        EXPECT_EQ(read, c.error == nullptr) << c.value;
        if (c.error == nullptr) {
            EXPECT_EQ(options.interfaces, c.names) << c.value;
        } else {
            // The parser's reason carries no "zuvctl: " in front; the program adds that when it
            // prints it, as the run below shows.
            EXPECT_EQ(error, c.error) << c.value;
        }
    }
    // This run is in no private namespace, so it relies on the name being refused before
    // replace-data can act.
    ChildResult refused = zuvctl({"--interfaces", "rm/net+", "replace-data", "10001"});
    EXPECT_EQ(refused.exitCode, 2);
    // The whole of stderr is compared, so a single log line from the library would fail the test.
    EXPECT_EQ(refused.err, "zuvctl: --interfaces: interface entry 1 \"rm/net+\": a \"/\"\n");
}

class ZuvctlInterfacesOnRealFirewall : public ::testing::TestWithParam<Backend> {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so no command below runs unless the
    // namespace is there.
    void SetUp() override {
        ZUV_NEED_NAMESPACES();
        inside_ = std::make_unique<FreshNamespace>();
        ASSERT_TRUE(inside_->ok());
    }
    void TearDown() override { inside_.reset(); }

    // args is a copy, so putting the backend's tools in front leaves the caller's list alone.
    ChildResult run(Args args) const {
        args.insert(args.begin(), {"--iptables", GetParam().ipv4.tool, "--ip6tables", GetParam().ipv6.tool});
        return zuvctl(args);
    }

    // Declared before inside_, so it is made first and destroyed last.
    PrivateToolLock lock_;
    std::unique_ptr<FreshNamespace> inside_;
};

TEST_P(ZuvctlInterfacesOnRealFirewall, ReplaceCheckAndShowUseTheTableGiven) {
    const Args table = {"--interfaces", "ccemni+,seth_lte+"};
    auto with = [&table](Args args) {
        args.insert(args.begin(), table.begin(), table.end());
        return args;
    };
    // The later steps read what this lays, hence the ASSERT.
    ChildResult replaced = run(with({"replace-data", "10001"}));
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ(run(with({"check-data", "10001"})).exitCode, 0);
    ChildResult shown = run(with({"show"}));
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out, "IPv4:\nblacklist-mms: absent\nblacklist-data: 10001\nIPv6:\nblacklist-mms: absent\n"
                         "blacklist-data: 10001\n");

    // Read with the library's own table, the same chains are another layout.
    ChildResult other = run({"check-data", "10001"});
    EXPECT_EQ(other.exitCode, 1);
    // The chain starts with the first pattern given, ccemni+, where the library's own table starts
    // with rmnet+, so the two part at rule 1 although the uid is the same.
    EXPECT_NE(other.err.find(" checkDataBlacklist: IPv4 differs: chain altered: blacklist-data rule 1 is \"-A "
                             "blacklist-data -o ccemni+ -m owner --uid-owner 10001 -g blacklist-data-1\", expected "
                             "\"-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -g blacklist-data-1\""),
              std::string::npos)
        << other.err;
    EXPECT_EQ(run({"show"}).out,
              "IPv4:\nblacklist-mms: absent\nblacklist-data: altered: blacklist-data rule 1 is \"-A blacklist-data "
              "-o ccemni+ -m owner --uid-owner 10001 -g blacklist-data-1\", expected \"-A blacklist-data -o rmnet+ "
              "-m owner --uid-owner 10001 -g blacklist-data-1\"\nIPv6:\nblacklist-mms: absent\nblacklist-data: "
              "altered: blacklist-data rule 1 is \"-A blacklist-data -o ccemni+ -m owner --uid-owner 10001 -g "
              "blacklist-data-1\", expected \"-A blacklist-data -o rmnet+ -m owner --uid-owner 10001 -g "
              "blacklist-data-1\"\n");
}

// gtest accepts only letters, digits and underscores in these names, so each backend's name must
// keep to them.
std::string backendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Backends, ZuvctlInterfacesOnRealFirewall, ::testing::ValuesIn(realBackends()), backendName);

}  // namespace
}  // namespace zuv_test
