#include "replace/list_replace.h"

#include "firewall/rule_grammar.h"
#include "firewall/settings.h"
#include "platform/no_cancellation.h"
#include "platform/system_log.h"
#include "replace/family_read.h"
#include "replace/replace_turn.h"
#include "replace/restore_text.h"
#include "replace/saved_blacklist.h"
#include "replace/tool_session.h"
#include "replace/uid_set.h"
#include "zuv_data.h"

#include <new>
#include <string>

namespace zuv {
namespace {

// A commit that fails while the table changed under it is tried again from
// a fresh read, this many times in all.
constexpr int kCommitAttempts = 3;

// What one family holds after its commit.
enum class Outcome {
    Committed,  // the new list is in force
    Unchanged,  // this call changed nothing in it
    Unknown,    // the commit's run failed and no read could tell
};

struct FamilyCommit {
    Outcome outcome = Outcome::Unchanged;
    // For Unchanged and Unknown: "read failed (...)", "commit failed (...)".
    // For Committed: why the commit's run did not end cleanly, if it did not.
    std::string failure;
    SavedBlacklist before;  // what the committed text replaced
};

// Reads the family's table and commits the layout over it. A commit's run
// that fails says nothing sure of the table: the tool may have committed and
// then been killed, or another process may have changed the table between
// the read and the commit. A fresh read decides. The success path costs no
// run more than the read and the commit.
FamilyCommit commitFamily(DataCtl::IptIpVersion family, const Layout& layout) {
    const char* chain = layout.chains.front().name.c_str();
    FamilyCommit commit;
    FamilyRead read = readFamily(family, chain);
    if (!read.ok) {
        commit.failure = read.failure;
        return commit;
    }
    commit.before = read.state;
    for (int attempt = 1;; ++attempt) {
        ToolOutcome restored = restoreNoFlush(family, replaceText(layout, commit.before));
        if (restored.ok) {
            commit.outcome = Outcome::Committed;
            commit.failure.clear();
            return commit;
        }
        FamilyRead now = readFamily(family, chain);
        if (!now.ok) {
            commit.outcome = Outcome::Unknown;
            commit.failure = "commit failed (" + restored.failure + "), then its " + now.failure;
            return commit;
        }
        if (holdsInForce(now.state, layout)) {
            commit.outcome = Outcome::Committed;
            commit.failure = restored.failure;
            return commit;
        }
        commit.failure = "commit failed (" + restored.failure + ")";
        // One that failed on an unchanged table would fail again.
        if (attempt == kCommitAttempts || now.state == commit.before) return commit;
        commit.before = now.state;
    }
}

// What OUTPUT holds right after replaceText(layout, before) was committed,
// while no one else has touched it.
std::vector<std::string> outputAfterCommit(const SavedBlacklist& before, const std::string& top) {
    const std::string jump = hookLine(HookEdit::Append, top);
    std::vector<std::string> rules;
    if (before.jumpPositions.size() > 1) rules.push_back(jump);
    for (const std::string& rule : before.outputRules) {
        if (rule != jump || before.jumpPositions.size() == 1) rules.push_back(rule);
    }
    if (before.jumpPositions.empty()) rules.push_back(jump);
    return rules;
}

bool holdsPutBack(const SavedBlacklist& now, const SavedBlacklist& target) {
    return now.chains == target.chains && now.rules == target.rules &&
           now.jumpPositions.size() == target.jumpPositions.size();
}

// IPv6 failed after IPv4 committed: IPv4 goes back to what was read, if it
// still holds what this call committed. Returns the tail of the log line;
// ipv6Known: the IPv6 table is known to hold its old list.
std::string putIpv4Back(const Layout& layout, const SavedBlacklist& before, bool ipv6Known) {
    const char* chain = layout.chains.front().name.c_str();
    const std::string ipv6 = ipv6Known ? "IPv6 the old one" : "IPv6 may hold it too";
    FamilyRead now = readFamily(DataCtl::IPT_V4, chain);
    if (!now.ok) return ", then IPv4 " + now.failure + ": IPv4 left as committed, with the new list, " + ipv6;
    if (!holdsInForce(now.state, layout)) {
        return std::string("; IPv4 no longer holds this call's list, left as it is") +
               (ipv6Known ? "" : "; IPv6 may hold the new list");
    }
    SavedBlacklist target = before;
    // The old places of several jumps hold only while OUTPUT is as the commit
    // left it; otherwise the one jump at the top stays.
    if (before.jumpPositions.size() > 1 && now.state.outputRules != outputAfterCommit(before, chain)) {
        target.jumpPositions = {1};
    }
    ToolOutcome putBack = restoreNoFlush(DataCtl::IPT_V4, putBackText(layout, target));
    if (!putBack.ok) {
        FamilyRead after = readFamily(DataCtl::IPT_V4, chain);
        if (!after.ok || !holdsPutBack(after.state, target)) {
            return ", then IPv4 put-back failed (" + putBack.failure + "): IPv4 holds the new list, " + ipv6;
        }
    }
    return ipv6Known ? "; IPv4 put back, firewall unchanged" : "; IPv4 put back, IPv6 may hold the new list";
}

struct Progress {
    bool ipv4Committed = false;
    bool done = false;
};

int replaceInTurn(const char* caller, BlacklistKind kind, const UidCheck& check, Progress* progress) {
    Layout layout = layOut(kind, mergeRanges(check.uids));
    const KindFamilies families = familiesOf(kind);
    SavedBlacklist ipv4Before;
    for (size_t i = 0; i < families.count; ++i) {
        DataCtl::IptIpVersion family = families.family[i];
        FamilyCommit commit = commitFamily(family, layout);
        if (commit.outcome != Outcome::Committed) {
            progress->done = true;
            const char* name = familyName(family);
            const bool unknown = commit.outcome == Outcome::Unknown;
            if (i == 0) {
                logLine(LOG_ERROR, "%s: %s %s%s", caller, name, commit.failure.c_str(),
                        unknown ? ": IPv4 may hold the new list" : "; firewall unchanged");
            } else {
                const std::string tail = putIpv4Back(layout, ipv4Before, !unknown);
                logLine(LOG_ERROR, "%s: %s %s%s", caller, name, commit.failure.c_str(), tail.c_str());
            }
            return 0;
        }
        if (i == 0) {
            ipv4Before = commit.before;
            progress->ipv4Committed = true;
        }
        if (commit.failure.empty()) {
            logLine(LOG_INFO, "%s: %s committed, uids %zu, rules %zu", caller, familyName(family), check.uids.size(),
                    layout.ruleCount());
        } else {
            logLine(LOG_INFO,
                    "%s: %s committed, uids %zu, rules %zu; the commit's run failed (%s), a fresh read shows it in "
                    "force",
                    caller, familyName(family), check.uids.size(), layout.ruleCount(), commit.failure.c_str());
        }
    }
    progress->done = true;
    return 1;
}

}  // namespace

int replaceBlacklist(BlacklistKind kind, const char* uidList) {
    // Neither its tools nor its turn may be left behind halfway.
    NoCancellation noCancellation;
    const char* caller = kind == BlacklistKind::Data ? "replaceDataBlacklist" : "replaceMmsBlacklist";
    Progress progress;
    // The caller cannot expect C++ exceptions; a list or a table too large
    // for the memory left fails the call instead.
    try {
        UidCheck check = checkUidList(uidList);
        if (!check.ok) {
            if (uidList == nullptr) {
                logLine(LOG_ERROR, "%s: null uid list; firewall unchanged", caller);
            } else {
                logLine(LOG_ERROR, "%s: refused uid \"%s\"; firewall unchanged", caller, check.badField.c_str());
            }
            return 0;
        }
        ReplaceTurn turn;
        if (!turn.take(caller, replaceTimeLimitMs())) return 0;
        return replaceInTurn(caller, kind, check, &progress);
    } catch (const std::bad_alloc&) {
        if (progress.done) return 0;
        logLine(LOG_ERROR, "%s: out of memory%s", caller,
                progress.ipv4Committed ? " after IPv4 committed: IPv4 holds the new list, IPv6 the old one"
                                       : "; firewall unchanged");
        return 0;
    }
}

}  // namespace zuv

extern "C" int replaceDataBlacklist(const char* uidList) noexcept {
    return zuv::replaceBlacklist(zuv::BlacklistKind::Data, uidList);
}

extern "C" int replaceMmsBlacklist(const char* uidList) noexcept {
    return zuv::replaceBlacklist(zuv::BlacklistKind::Mms, uidList);
}
