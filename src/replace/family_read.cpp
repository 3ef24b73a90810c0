#include "replace/family_read.h"

#include "replace/layout_match.h"
#include "replace/tool_session.h"

namespace zuv {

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

bool holdsInForce(const SavedBlacklist& saved, const Layout& layout) {
    return saved.jumpPositions.size() == 1 && firstRuleDifference(saved, layout).none();
}

}  // namespace zuv
