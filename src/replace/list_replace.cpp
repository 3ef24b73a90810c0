#include "replace/list_replace.h"

#include "firewall/rule_grammar.h"
#include "firewall/settings.h"
#include "platform/no_cancellation.h"
#include "platform/system_log.h"
#include "replace/family_read.h"
#include "replace/kernel_commit.h"
#include "replace/list_bound.h"
#include "replace/replace_turn.h"
#include "replace/restore_text.h"
#include "replace/saved_blacklist.h"
#include "replace/tool_session.h"
#include "replace/uid_set.h"
#include "zuv_data.h"

#include <new>
#include <utility>
#include <string>

namespace zuv {
namespace {

// A commit that fails while the table changed under it is tried again from
// a fresh read, this many times in all.
constexpr int kCommitAttempts = 3;

// What one family holds after its commit.
enum class Outcome {
    Committed,  // the new list is in force
    InForce,    // the read showed it in force already: nothing committed
    Unchanged,  // this call changed nothing in it
    Unknown,    // the commit's run failed and no read could tell
};

struct FamilyCommit {
    Outcome outcome = Outcome::Unchanged;
    // For Unchanged and Unknown: "read failed (...)", "commit failed (...)".
    // For Committed: why the commit's run did not end cleanly, if it did not.
    std::string failure;
    SavedBlacklist before;  // what the committed text replaced
    // For Committed through the kernel: what the tools' lock wait met.
    std::string throughKernel;
};

// Reads the family's table and commits the layout over it. A commit's run
// that fails says nothing sure of the table: the tool may have committed and
// then been killed, or another process may have changed the table between
// the read and the commit. A fresh read decides. The success path costs no
// run more than the read and the commit.
FamilyCommit commitFamily(DataCtl::IptIpVersion family, const Layout& layout, const std::vector<UidRange>& ranges,
                          bool* lockHeld) {
    const char* chain = layout.chains.front().name.c_str();
    const ListInForce list{layout, ranges, mobileInterfacePatterns(family)};
    FamilyCommit commit;
    FamilyRead read = readFamily(family, chain);
    if (!read.ok) {
        commit.failure = read.failure;
        return commit;
    }
    // A re-apply of the list in force costs the read alone.
    if (holdsInForce(read.state, list)) {
        commit.outcome = Outcome::InForce;
        return commit;
    }
    commit.before = read.state;
    for (int attempt = 1;; ++attempt) {
        const CommitOutcome committed =
            commitRestoreText(family, replaceText(layout, commit.before), lockHeld);
        const ToolOutcome& restored = committed.tool;
        if (restored.ok) {
            commit.outcome = Outcome::Committed;
            commit.failure.clear();
            return commit;
        }
        // A commit through the kernel is judged by the table, as any other.
        const std::string how = committed.throughKernel ? "; committed through the kernel" : "";
        FamilyRead now = readFamily(family, chain);
        if (!now.ok) {
            commit.outcome = Outcome::Unknown;
            commit.failure = "commit failed (" + restored.failure + how + "), then its " + now.failure;
            return commit;
        }
        if (holdsInForce(now.state, list)) {
            commit.outcome = Outcome::Committed;
            commit.failure = committed.throughKernel ? std::string() : restored.failure;
            commit.throughKernel = committed.throughKernel ? restored.failure : std::string();
            return commit;
        }
        commit.failure = "commit failed (" + restored.failure + how +
                         (committed.throughKernel ? ", but a fresh read does not show the list" : "") + ")";
        // One that failed on an unchanged table would fail again.
        if (attempt == kCommitAttempts || now.state == commit.before) return commit;
        commit.before = now.state;
    }
}

// What OUTPUT holds right after replaceText(layout, before) was committed,
// while no one else has touched it: the jump first, the others' rules after.
std::vector<std::string> outputAfterCommit(const SavedBlacklist& before, const std::string& top) {
    const std::string jump = hookLine(HookEdit::Append, top);
    std::vector<std::string> rules = {jump};
    for (const std::string& rule : before.outputRules) {
        if (rule != jump) rules.push_back(rule);
    }
    return rules;
}

bool holdsPutBack(const SavedBlacklist& now, const SavedBlacklist& target) {
    return now.chains == target.chains && now.rules == target.rules &&
           now.jumpPositions.size() == target.jumpPositions.size();
}

// IPv6 failed after IPv4 committed: IPv4 goes back to what was read, if it
// still holds what this call committed. Returns the tail of the log line;
// ipv6Known: the IPv6 table is known to hold its old list.
std::string putIpv4Back(const ListInForce& list, const SavedBlacklist& before, bool ipv6Known, bool* lockHeld) {
    const Layout& layout = list.layout;
    const char* chain = layout.chains.front().name.c_str();
    const std::string ipv6 = ipv6Known ? "IPv6 the old one" : "IPv6 may hold it too";
    FamilyRead now = readFamily(DataCtl::IPT_V4, chain);
    if (!now.ok) return ", then IPv4 " + now.failure + ": IPv4 left as committed, with the new list, " + ipv6;
    if (!holdsInForce(now.state, list)) {
        return std::string("; IPv4 no longer holds this call's list, left as it is") +
               (ipv6Known ? "" : "; IPv6 may hold the new list");
    }
    SavedBlacklist target = before;
    // The old places of the jumps hold only while OUTPUT is as the commit
    // left it; otherwise the one jump at the top stays.
    if (!before.jumpPositions.empty() && now.state.outputRules != outputAfterCommit(before, chain)) {
        target.jumpPositions = {1};
    }
    const ToolOutcome putBack =
        commitRestoreText(DataCtl::IPT_V4, putBackText(layout, target), lockHeld).tool;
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

int replaceInTurn(const char* caller, BlacklistKind kind, const UidCheck& check, const std::vector<UidRange>& ranges,
                  Progress* progress) {
    const KindFamilies families = familiesOf(kind);
    FamilyCommit ipv4;
    // Each family tests its own interfaces: IPv4 the 464xlat tunnels too.
    Layout ipv4Layout;
    // A lock held through one whole wait is not waited for again.
    bool lockHeld = false;
    for (size_t i = 0; i < families.count; ++i) {
        DataCtl::IptIpVersion family = families.family[i];
        Layout layout = layOut(kind, interfacesOf(kind, family), ranges);
        FamilyCommit commit = commitFamily(family, layout, ranges, &lockHeld);
        const char* name = familyName(family);
        if (commit.outcome == Outcome::Unchanged || commit.outcome == Outcome::Unknown) {
            progress->done = true;
            const bool unknown = commit.outcome == Outcome::Unknown;
            if (i == 0) {
                logLine(LOG_ERROR, "%s: %s %s%s", caller, name, commit.failure.c_str(),
                        unknown ? ": IPv4 may hold the new list" : "; firewall unchanged");
            } else if (ipv4.outcome != Outcome::Committed) {
                // IPv4 held the list before the call: nothing to put back.
                logLine(LOG_ERROR, "%s: %s %s%s", caller, name, commit.failure.c_str(),
                        unknown ? ": IPv6 may hold the new list" : "; firewall unchanged");
            } else {
                const ListInForce list{ipv4Layout, ranges, mobileInterfacePatterns(DataCtl::IPT_V4)};
                const std::string tail = putIpv4Back(list, ipv4.before, !unknown, &lockHeld);
                logLine(LOG_ERROR, "%s: %s %s%s", caller, name, commit.failure.c_str(), tail.c_str());
            }
            return 0;
        }
        if (i == 0) progress->ipv4Committed = commit.outcome == Outcome::Committed;
        if (commit.outcome == Outcome::InForce) {
            logLine(LOG_INFO, "%s: %s already in force, uids %zu", caller, name, check.uids.size());
        } else if (!commit.throughKernel.empty()) {
            logLine(LOG_INFO, "%s: %s committed through the kernel, uids %zu, rules %zu (%s)", caller, name,
                    check.uids.size(), layout.ruleCount(), commit.throughKernel.c_str());
        } else if (commit.failure.empty()) {
            logLine(LOG_INFO, "%s: %s committed, uids %zu, rules %zu", caller, name, check.uids.size(),
                    layout.ruleCount());
        } else {
            logLine(LOG_INFO,
                    "%s: %s committed, uids %zu, rules %zu; the commit's run failed (%s), a fresh read shows it in "
                    "force",
                    caller, name, check.uids.size(), layout.ruleCount(), commit.failure.c_str());
        }
        if (i == 0) {
            ipv4 = std::move(commit);
            ipv4Layout = std::move(layout);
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
        std::string tableFault;
        if (!interfaceTableUsable(kind, &tableFault)) {
            logLine(LOG_ERROR, "%s: refused %s; firewall unchanged", caller, tableFault.c_str());
            return 0;
        }
        const std::vector<UidRange> ranges = mergeRanges(check.uids);
        if (ranges.size() > MAX_LIST_RANGES) {
            logLine(LOG_ERROR, "%s: list too long: %zu ranges, at most %zu; firewall unchanged", caller, ranges.size(),
                    MAX_LIST_RANGES);
            return 0;
        }
        ReplaceTurn turn;
        if (!turn.take(caller, replaceTimeLimitMs())) return 0;
        return replaceInTurn(caller, kind, check, ranges, &progress);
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
