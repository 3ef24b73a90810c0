#include "replace/list_check.h"

#include "firewall/settings.h"
#include "platform/no_cancellation.h"
#include "platform/system_log.h"
#include "replace/above_jump.h"
#include "replace/family_read.h"
#include "replace/layout_match.h"
#include "replace/replace_turn.h"
#include "replace/uid_set.h"
#include "zuv_data.h"

#include <new>
#include <string>

namespace zuv {
namespace {

int checkInTurn(const char* caller, BlacklistKind kind, const UidCheck& check) {
    const std::vector<UidRange> ranges = mergeRanges(check.uids);
    // The same families as the replace path writes.
    const KindFamilies families = familiesOf(kind);
    for (size_t i = 0; i < families.count; ++i) {
        const char* name = familyName(families.family[i]);
        FamilyRead read = readFamily(families.family[i], chainOf(kind));
        if (!read.ok) {
            logLine(LOG_ERROR, "%s: %s %s", caller, name, read.failure.c_str());
            return 0;
        }
        const std::string difference =
            firstDifference(read.state, kind, interfacesOf(kind, families.family[i]), ranges,
                            mobileInterfacePatterns(families.family[i]));
        if (!difference.empty()) {
            logLine(LOG_ERROR, "%s: %s differs: %s", caller, name, difference.c_str());
            return 0;
        }
    }
    logLine(LOG_INFO, "%s: in force, uids %zu", caller, check.uids.size());
    return 1;
}

}  // namespace

int checkBlacklist(BlacklistKind kind, const char* uidList) {
    // Neither its tools nor its turn may be left behind halfway.
    NoCancellation noCancellation;
    const char* caller = kind == BlacklistKind::Data ? "checkDataBlacklist" : "checkMmsBlacklist";
    // The caller cannot expect C++ exceptions; a table too large for the
    // memory left fails the check instead.
    try {
        UidCheck check = checkUidList(uidList);
        if (!check.ok) {
            if (uidList == nullptr) {
                logLine(LOG_ERROR, "%s: null uid list", caller);
            } else {
                logLine(LOG_ERROR, "%s: refused uid \"%s\"", caller, check.badField.c_str());
            }
            return 0;
        }
        std::string tableFault;
        if (!interfaceTableUsable(kind, &tableFault)) {
            logLine(LOG_ERROR, "%s: refused %s", caller, tableFault.c_str());
            return 0;
        }
        // Never half of another caller's replace: its IPv4 committed, its
        // IPv6 not yet.
        ReplaceTurn turn;
        if (!turn.take(caller, replaceTimeLimitMs())) return 0;
        return checkInTurn(caller, kind, check);
    } catch (const std::bad_alloc&) {
        logLine(LOG_ERROR, "%s: out of memory", caller);
        return 0;
    }
}

}  // namespace zuv

extern "C" int checkDataBlacklist(const char* uidList) noexcept {
    return zuv::checkBlacklist(zuv::BlacklistKind::Data, uidList);
}

extern "C" int checkMmsBlacklist(const char* uidList) noexcept {
    return zuv::checkBlacklist(zuv::BlacklistKind::Mms, uidList);
}
