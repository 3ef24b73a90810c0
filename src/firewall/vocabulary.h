// The firewall's vocabulary: the chains, the interface patterns, the MMS
// addresses and the argument vectors of the rules, after the tool's path.
// The library, zuvctl and the benchmarks all take their words from here.
#ifndef ZUV_FIREWALL_VOCABULARY_H
#define ZUV_FIREWALL_VOCABULARY_H

#include <array>
#include <cstddef>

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

// What a blocked packet meets: MMS packets are dropped, data packets rejected.
constexpr const char* MMS_VERDICT = "DROP";
constexpr const char* DATA_VERDICT = "REJECT";

constexpr size_t RULE_ARG_COUNT = 10;
using RuleArgs = std::array<const char*, RULE_ARG_COUNT>;

// Drops the uid's packets to the address. The uid stays one argument.
RuleArgs mmsRule(const char* uid, const char* address);
// Rejects the uid's packets leaving through interfaces matching the pattern.
RuleArgs dataRule(const char* uid, const char* interfacePattern);

}  // namespace zuv

#endif
