/*
 * Builds the per-uid MMS and data rules as ten separate arguments, borrowing the caller's uid,
 * address and pattern strings.
 */
#include "firewall/vocabulary.h"

namespace zuv {

RuleArgs mmsRule(const char* uid, const char* address) {
    return {"-A", MMS_CHAIN, "-m", "owner", "--uid-owner", uid, "-d", address, "-j", MMS_VERDICT};
}

RuleArgs dataRule(const char* uid, const char* interfacePattern) {
    return {"-A", DATA_CHAIN, "-m", "owner", "--uid-owner", uid, "-o", interfacePattern, "-j", DATA_VERDICT};
}

}  // namespace zuv
