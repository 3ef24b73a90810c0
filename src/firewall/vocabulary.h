// The firewall's vocabulary: the chains, the interface patterns, the MMS
// addresses and the verdicts. The rule grammar (firewall/rule_grammar.h)
// makes the rules of both paths from these words; zuvctl and the benchmarks
// take them from here as well.
#ifndef ZUV_FIREWALL_VOCABULARY_H
#define ZUV_FIREWALL_VOCABULARY_H

#include <array>

namespace zuv {

constexpr const char* MMS_CHAIN = "blacklist-mms";
constexpr const char* DATA_CHAIN = "blacklist-data";

constexpr const char* MMS_ADDRESS_200 = "10.0.0.200";
constexpr const char* MMS_ADDRESS_172 = "10.0.0.172";
// In rule order: each uid's rule for .200 comes before its rule for .172.
constexpr std::array<const char*, 2> MMS_ADDRESSES = {MMS_ADDRESS_200, MMS_ADDRESS_172};

// Output-interface patterns of mobile data, in rule order; "+" is the tool's
// wildcard for "any name that begins with this".
constexpr std::array<const char*, 8> DATA_INTERFACE_PATTERNS = {
    "rmnet+", "pdp+", "ppp+", "uwbr+", "wimax+", "vsnet+", "ccmni+", "usb+"};

// The replace path's table of mobile-data interfaces, until a host program
// sets DataCtl::REPLACE_DATA_INTERFACES: the eight patterns above, then the
// other names that modems of the API 24 era give their data interfaces.
// Null-terminated, as the host's table is.
constexpr const char* DEFAULT_DATA_INTERFACES[] = {
    "rmnet+", "pdp+", "ppp+", "uwbr+", "wimax+", "vsnet+", "ccmni+", "usb+",
    "qmi+", "wwan+", "cdma_rmnet+",          // Qualcomm modem variants
    "ccemni+", "cc2mni+",                    // MediaTek's other modem channels
    "ccinet+",                               // Marvell
    "seth_w+", "seth_lte+", "sipa_eth+",     // Spreadtrum / Unisoc
    "svnet0+",                               // Samsung
    "clat4+",                                // the older clat tunnel
    "r_rmnet_data+", "bond1+",
    nullptr};

// Interfaces a phone sends much through that are never mobile: the data
// layout lets their packets leave its chain at once, unless the table names
// an interface that one of them matches.
constexpr std::array<const char*, 2> NON_MOBILE_INTERFACES = {"wlan+", "lo"};
// clat over Wi-Fi: its tunnel leaves at once from the chain that tests the
// mobile uplinks' tunnels, where there is one.
constexpr std::array<const char*, 1> NON_MOBILE_TUNNELS = {"v4-wlan+"};

// What a blocked packet meets: MMS packets are dropped, data packets rejected.
constexpr const char* MMS_VERDICT = "DROP";
constexpr const char* DATA_VERDICT = "REJECT";

}  // namespace zuv

#endif
