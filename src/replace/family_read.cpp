/*
 * Reads one address family's filter table through its save tool and judges whether it holds a
 * laid-out blacklist in force, with helpers that tell which families and interfaces a kind covers.
 * readFamily turns the tool's text into a FamilyRead, whose state holdsInForce then weighs against
 * a ListInForce. A caller has to look at ok first, since after a failure state may be empty or
 * read from the wrong table.
 */
#include "replace/family_read.h"

#include "firewall/interface_table.h"
#include "firewall/settings.h"
#include "replace/above_jump.h"
#include "replace/layout_match.h"
#include "replace/tool_session.h"

namespace zuv {

KindFamilies familiesOf(BlacklistKind kind) {
    // Both slots are filled for either kind, so count is the loop bound: with MMS it is 1 and the
    // IPv6 slot must be left alone.
    return {{DataCtl::IPT_V4, DataCtl::IPT_V6}, kind == BlacklistKind::Data ? 2u : 1u};
}

std::vector<std::string> interfacesOf(BlacklistKind kind, DataCtl::IptIpVersion family) {
    if (kind != BlacklistKind::Data) return {};
    return dataInterfacePatterns(family);
}

std::vector<std::string> mobileInterfacePatterns(DataCtl::IptIpVersion family) {
    // MMS calls read no table, so theirs may be one the data calls refuse:
    // then any interface may be a mobile one.
    if (!checkInterfaceTable(dataInterfaceTable()).ok) return {"+"};
    return dataInterfacePatterns(family);
}

bool interfaceTableUsable(BlacklistKind kind, std::string* fault) {
    if (kind != BlacklistKind::Data) return true;
    InterfaceTableCheck check = checkInterfaceTable(dataInterfaceTable());
    *fault = std::move(check.fault);
    return check.ok;
}

const char* familyName(DataCtl::IptIpVersion family) { return family == DataCtl::IPT_V4 ? "IPv4" : "IPv6"; }

FamilyRead readFamily(DataCtl::IptIpVersion family, const char* chain) {
    FamilyRead read;
    std::string saved;
    ToolOutcome run = saveFilterTable(family, &saved);
    if (!run.ok) {
        read.failure = "read failed (" + run.failure + ")";
        return read;
    }
    read.state = readSavedBlacklist(saved, chain);
    if (!read.state.isFilterTable) {
        read.failure = "read failed (not a filter table)";
        return read;
    }
    read.ok = true;
    return read;
}

bool holdsInForce(const SavedBlacklist& saved, const ListInForce& list) {
    // Cheapest test first. The chains are compared before the rules above the jump, and that last
    // search counts on there being exactly one jump.
    return saved.jumpPositions.size() == 1 && firstRuleDifference(saved, list.layout).none() &&
           !firstRuleAboveJumpThatMayAccept(saved, list.ranges, list.interfacePatterns).found();
}

}  // namespace zuv
