// The argument vectors of the blacklist rules, after the tool's path.
#ifndef ZUV_FIREWALL_RULES_H
#define ZUV_FIREWALL_RULES_H

#include <array>
#include <cstddef>

namespace zuv {

constexpr const char* MMS_CHAIN = "blacklist-mms";
constexpr const char* DATA_CHAIN = "blacklist-data";
constexpr const char* MMS_ADDRESS_200 = "10.0.0.200";
constexpr const char* MMS_ADDRESS_172 = "10.0.0.172";

constexpr size_t RULE_ARG_COUNT = 10;
using RuleArgs = std::array<const char*, RULE_ARG_COUNT>;

// Drops the uid's packets to the address. The uid stays one argument.
RuleArgs mmsRule(const char* uid, const char* address);
// Rejects the uid's packets leaving through interfaces matching the pattern.
RuleArgs dataRule(const char* uid, const char* interfacePattern);

}  // namespace zuv

#endif
