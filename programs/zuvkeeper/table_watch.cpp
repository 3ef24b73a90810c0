#include "table_watch.h"

#include "keeper_log.h"
#include "tool_kind.h"

#include <time.h>

#include <algorithm>
#include <utility>

namespace zuvkeeper {
namespace {

constexpr int kAskLimitMs = 5000;
constexpr int kMostRestarts = 3;
// A whole read of a table costs about a microsecond per rule, nearly all of
// it the kernel's copy of each rule and its counters; the shape is read
// every interval, the whole table when the shape changed, and else after a
// gap of this many times a whole read's cost (a share of 1/10000 of a core,
// 0.01 %), at least a second, at most the period: a rule rewritten with one
// of the same size is found then.
constexpr int64_t kFullReadCostFactor = 10000;  // the log line says so too
constexpr int64_t kFullReadMinGapMs = 1000;

int64_t cpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

TableWatch::TableWatch(std::string iptables, std::string ip6tables, int intervalMs, int periodMs)
    : iptables_(std::move(iptables)), ip6tables_(std::move(ip6tables)), intervalMs_(intervalMs),
      periodMs_(periodMs) {}

TableWatch::~TableWatch() = default;

void TableWatch::stop(const std::string& why) {
    watching_ = false;
    readers_[0].reset();
    readers_[1].reset();
    events_.reset();
    nextRead_ = INT64_MAX;
    logError("cannot watch the filter tables through the kernel: %s; a foreign change is found at the next "
             "period (%d ms)",
             why.c_str(), periodMs_);
}

void TableWatch::start() {
    watching_ = false;
    seenJustNow_ = false;
    events_.reset();
    const std::string* tools[2] = {&iptables_, &ip6tables_};
    ToolAnswer answers[2];
    for (int family = 0; family < 2; ++family) {
        answers[family] = askToolKind(*tools[family], kAskLimitMs);
        if (answers[family].kind == ToolKind::Unknown) {
            stop("cannot tell which kernel interface " + *tools[family] + " drives: " + answers[family].line);
            return;
        }
        xtables_[family] = answers[family].kind == ToolKind::Xtables;
        readers_[family].reset(xtables_[family] ? new XtablesReader(family == 1) : nullptr);
    }
    if (!xtables_[0] || !xtables_[1]) {
        events_.reset(new NftEvents());
        if (events_->fd() < 0) {
            // A copy: stop() lets the notifications, and their reason, go.
            const std::string why = events_->why();
            stop(why);
            return;
        }
    }
    std::string why;
    if (!readSettled(0, &why)) {
        stop(why);
        return;
    }
    watching_ = true;
    nextRead_ = xtables_[0] || xtables_[1] ? 0 : INT64_MAX;
    std::string how;
    for (int family = 0; family < 2; ++family) {
        how += std::string(family == 0 ? "IPv4 " : "; IPv6 ") +
               (xtables_[family] ? "x_tables, its shape read every " + std::to_string(intervalMs_) +
                                       " ms, the whole table when that changed or after "
                                       "10000 times a whole read's cost (" +
                                       std::to_string(fullReadGapMs_) + " ms now)"
                                 : std::string("nf_tables, its notifications")) +
               " (" + answers[family].line + ")";
    }
    logInfo("%s the filter tables through the kernel: %s", restarts_ > 0 ? "watching again" : "watching", how.c_str());
}

bool TableWatch::readShapes(XtablesReader::Shape* shapes, std::string* why) {
    for (int family = 0; family < 2; ++family) {
        if (!xtables_[family]) continue;
        std::string reason;
        if (!readers_[family]->shape(&shapes[family], &reason)) {
            *why = std::string(family == 0 ? "IPv4" : "IPv6") + " x_tables: " + reason;
            return false;
        }
    }
    return true;
}

bool TableWatch::readWhole(const bool wanted[2], uint64_t fingerprints[2], std::string* why) {
    for (int family = 0; family < 2; ++family) {
        if (!xtables_[family] || !wanted[family]) continue;
        std::string reason;
        if (!readers_[family]->read(&fingerprints[family], &reason)) {
            *why = std::string(family == 0 ? "IPv4" : "IPv6") + " x_tables: " + reason;
            return false;
        }
    }
    return true;
}

bool TableWatch::readSettled(int64_t now, std::string* why) {
    if (!xtables_[0] && !xtables_[1]) return true;
    if (!readShapes(shapes_, why)) return false;
    const int64_t before = cpuMicros();
    const bool both[2] = {true, true};
    if (!readWhole(both, settled_, why)) return false;
    const int64_t costMicros = cpuMicros() - before;
    fullReadGapMs_ = std::max(kFullReadMinGapMs, std::min<int64_t>(costMicros * kFullReadCostFactor / 1000, periodMs_));
    nextFullRead_ = now + fullReadGapMs_;
    nextRead_ = now + intervalMs_;
    return true;
}

int TableWatch::fd() const { return events_ ? events_->fd() : -1; }

int64_t TableWatch::dueMs() const { return nextRead_; }

bool TableWatch::changed(int64_t now) {
    if (!watching_) return false;
    bool seen = false;
    std::string why;
    if (events_) {
        NftEvents::Drained drained = events_->drain();
        if (drained == NftEvents::Drained::Failed) why = events_->why();
        seen = drained == NftEvents::Drained::Changed;
        // Drained now, and so no longer pending for settle().
        pendingChange_ = pendingChange_ || seen;
    }
    if (why.empty() && now >= nextRead_) {
        seenJustNow_ = false;
        seen = readChanged(now, &why) || seen;
        nextRead_ = now + intervalMs_;
    }
    if (!why.empty()) {
        // The tools may have changed under the keeper (another build, the
        // other kernel interface): ask them again.
        // A few times at most: a watch failing each time it starts again
        // would start the tools' processes every interval.
        if (++restarts_ > kMostRestarts) {
            stop(why + " (it failed " + std::to_string(restarts_) + " times)");
            return true;
        }
        logError("the watch of the filter tables failed: %s; asking the tools again", why.c_str());
        start();
        return true;
    }
    return seen;
}

bool TableWatch::readChanged(int64_t now, std::string* why) {
    if (forcedChange_) {
        // Whatever the tables hold now, the checks are due.
        forcedChange_ = false;
        return true;
    }
    const bool due = now >= nextFullRead_;
    XtablesReader::Shape shapes[2] = {shapes_[0], shapes_[1]};
    if (!readShapes(shapes, why)) return false;
    // Only a family whose shape changed is read whole, but for the read
    // that is due: the other's table may hold a rule rewritten in place,
    // which that read finds.
    bool wanted[2] = {false, false};
    for (int family = 0; family < 2; ++family) {
        wanted[family] = xtables_[family] && (due || shapes[family] != shapes_[family]);
        // The shape before the entries: a change between the two reads is
        // then seen at the next.
        if (wanted[family]) shapes_[family] = shapes[family];
    }
    const bool read = wanted[0] || wanted[1];
    uint64_t fingerprints[2] = {settled_[0], settled_[1]};
    if (!readWhole(wanted, fingerprints, why)) return false;
    if (due) nextFullRead_ = now + fullReadGapMs_;
    if (!read) return false;
    // A new shape of the same fingerprint (a rule in INPUT) is taken as
    // the one known, so that it does not prompt a whole read every time.
    const bool seen = fingerprints[0] != settled_[0] || fingerprints[1] != settled_[1];
    if (seen) {
        // The checks this prompts come next: settle() takes this read as
        // the tables they see, and does not read them whole again.
        seenJustNow_ = true;
        seenFingerprints_[0] = fingerprints[0];
        seenFingerprints_[1] = fingerprints[1];
    }
    return seen;
}

bool TableWatch::settle(int64_t now) {
    if (!watching_) return false;
    bool seen = pendingChange_;
    pendingChange_ = false;
    forcedChange_ = false;
    if (events_) {
        // A failure is found again by changed(), which starts the watch
        // again.
        seen = events_->drain() == NftEvents::Drained::Changed || seen;
    }
    if (seenJustNow_) {
        // The read that saw the change was the last one: a change since is
        // found by the next read, as one after the checks would be.
        seenJustNow_ = false;
        const bool differs = seenFingerprints_[0] != settled_[0] || seenFingerprints_[1] != settled_[1];
        settled_[0] = seenFingerprints_[0];
        settled_[1] = seenFingerprints_[1];
        nextRead_ = now + intervalMs_;
        return seen || differs;
    }
    if (xtables_[0] || xtables_[1]) {
        const uint64_t before[2] = {settled_[0], settled_[1]};
        std::string why;
        // A failure is found again by changed(), likewise.
        if (readSettled(now, &why)) seen = seen || before[0] != settled_[0] || before[1] != settled_[1];
    }
    return seen;
}

}  // namespace zuvkeeper
