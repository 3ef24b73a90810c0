#include "list_replace.h"

#include "platform/system_log.h"
#include "restore_text.h"
#include "saved_state.h"
#include "tool_session.h"
#include "uid_set.h"
#include "zuv_data.h"

#include <mutex>
#include <string>

namespace zuv {
namespace {

// A commit that fails while the table changed under it is tried again from
// a fresh read, this many times in all.
constexpr int kCommitAttempts = 3;

// Calls from threads of one process take turns: two commits of the same
// chain built from the same read would undo each other's sub-chains.
std::mutex sReplacing;

const char* familyName(DataCtl::IptIpVersion family) { return family == DataCtl::IPT_V4 ? "IPv4" : "IPv6"; }

struct FamilyCommit {
    bool ok = false;
    std::string failure;     // "read failed (exited with 1)", "commit failed (...)"
    SavedBlacklist before;   // what the committed text replaced
};

bool readBlacklist(DataCtl::IptIpVersion family, const char* chain, SavedBlacklist* state, std::string* failure) {
    std::string saved;
    ToolOutcome read = saveFilterTable(family, &saved);
    if (!read.ok) {
        *failure = "read failed (" + read.failure + ")";
        return false;
    }
    *state = readSavedBlacklist(saved, chain);
    return true;
}

// Reads the family's table and commits the layout over it. Another process
// may change the table between the read and the commit; a commit that fails
// then is built again from a fresh read. One that fails on an unchanged table
// would fail again, and is final.
FamilyCommit commitFamily(DataCtl::IptIpVersion family, const Layout& layout) {
    const char* chain = layout.chains.front().name.c_str();
    FamilyCommit commit;
    if (!readBlacklist(family, chain, &commit.before, &commit.failure)) {
        return commit;
    }
    for (int attempt = 1;; ++attempt) {
        ToolOutcome restored = restoreNoFlush(family, replaceText(layout, commit.before));
        if (restored.ok) {
            commit.ok = true;
            return commit;
        }
        commit.failure = "commit failed (" + restored.failure + ")";
        SavedBlacklist now;
        std::string readFailure;
        if (attempt == kCommitAttempts || !readBlacklist(family, chain, &now, &readFailure) ||
            now == commit.before) {
            return commit;
        }
        commit.before = now;
    }
}

}  // namespace

int replaceBlacklist(BlacklistKind kind, const char* uidList) {
    const char* caller = kind == BlacklistKind::Data ? "replaceDataBlacklist" : "replaceMmsBlacklist";
    UidCheck check = checkUidList(uidList);
    if (!check.ok) {
        if (uidList == nullptr) {
            logLine(LOG_ERROR, "%s: null uid list; firewall unchanged", caller);
        } else {
            logLine(LOG_ERROR, "%s: refused uid \"%s\"; firewall unchanged", caller, check.badField.c_str());
        }
        return 0;
    }
    Layout layout = layOut(kind, mergeRanges(check.uids));

    std::lock_guard<std::mutex> turn(sReplacing);
    // MMS proxies are IPv4 addresses: only data has an IPv6 chain.
    const DataCtl::IptIpVersion families[] = {DataCtl::IPT_V4, DataCtl::IPT_V6};
    const size_t familyCount = kind == BlacklistKind::Data ? 2 : 1;
    SavedBlacklist ipv4Before;
    for (size_t i = 0; i < familyCount; ++i) {
        DataCtl::IptIpVersion family = families[i];
        FamilyCommit commit = commitFamily(family, layout);
        if (!commit.ok && i == 0) {
            logLine(LOG_ERROR, "%s: %s %s; firewall unchanged", caller, familyName(family), commit.failure.c_str());
            return 0;
        }
        if (!commit.ok) {
            ToolOutcome putBack = restoreNoFlush(DataCtl::IPT_V4, putBackText(layout, ipv4Before));
            if (putBack.ok) {
                logLine(LOG_ERROR, "%s: %s %s; IPv4 put back, firewall unchanged", caller, familyName(family),
                        commit.failure.c_str());
            } else {
                logLine(LOG_ERROR,
                        "%s: %s %s, then IPv4 put-back failed (%s): IPv4 holds the new list, IPv6 the old one",
                        caller, familyName(family), commit.failure.c_str(), putBack.failure.c_str());
            }
            return 0;
        }
        if (i == 0) {
            ipv4Before = commit.before;
        }
        logLine(LOG_INFO, "%s: %s committed, uids %zu, rules %zu", caller, familyName(family), check.uids.size(),
                layout.ruleCount());
    }
    return 1;
}

}  // namespace zuv

int DataCtl::REPLACE_TIME_LIMIT_MS = 10000;

extern "C" int replaceDataBlacklist(const char* uidList) {
    return zuv::replaceBlacklist(zuv::BlacklistKind::Data, uidList);
}

extern "C" int replaceMmsBlacklist(const char* uidList) {
    return zuv::replaceBlacklist(zuv::BlacklistKind::Mms, uidList);
}
