#include "keeper.h"

#include "fight_bound.h"
#include "kept_list.h"
#include "keeper_log.h"
#include "list_watch.h"
#include "table_watch.h"
#include "zuv_data.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zuvkeeper {
namespace {

// While a tool fails: the first retry after this, each next one after twice
// as long, never longer than the period or the cap.
constexpr int64_t kFirstRetryMs = 250;
constexpr int64_t kRetryCapMs = 16000;
constexpr int64_t kRewatchMs = 1000;

int64_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The signals the loop answers, taken through a descriptor so that they
// never interrupt a call of the library halfway. The library's children get
// an empty mask and default handlers from its launcher.
class SignalDescriptor {
public:
    SignalDescriptor() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGHUP);
        if (sigprocmask(SIG_BLOCK, &set_, &saved_) != 0) return;
        blocked_ = true;
        fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    ~SignalDescriptor() {
        if (fd_ >= 0) close(fd_);
        if (blocked_) (void)sigprocmask(SIG_SETMASK, &saved_, nullptr);
    }
    SignalDescriptor(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(const SignalDescriptor&) = delete;

    int fd() const { return fd_; }

    // The next signal taken, or 0 when none is pending.
    int take() {
        signalfd_siginfo info{};
        ssize_t got = read(fd_, &info, sizeof info);
        return got == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
    }

private:
    sigset_t set_{};
    sigset_t saved_{};
    bool blocked_ = false;
    int fd_ = -1;
};

// What the last check and replace of each kind returned (-2: not run), as
// the fight bound needs to tell a repair from a list found in force.
struct LastCalls {
    int check = -2;
    int replace = -2;
};
LastCalls lastCalls[2];
int checkData(const char* list) { return lastCalls[0].check = checkDataBlacklist(list); }
int replaceData(const char* list) { return lastCalls[0].replace = replaceDataBlacklist(list); }
int checkMms(const char* list) { return lastCalls[1].check = checkMmsBlacklist(list); }
int replaceMms(const char* list) { return lastCalls[1].replace = replaceMmsBlacklist(list); }

}  // namespace

int runKeeper(const Options& options) {
    SignalDescriptor signals;
    if (signals.fd() < 0) {
        logError("cannot take SIGTERM, SIGINT and SIGHUP through a descriptor: %s; not started", strerror(errno));
        return 1;
    }
    ListWatch watch(options.dataList, options.mmsList);
    if (watch.fd() < 0) {
        logError("cannot watch the list files (%s): a change is seen at the next period only", strerror(errno));
    }
    KeptList lists[] = {
        KeptList({"data", "IPv4 and IPv6", checkData, replaceData}, options.dataList, options.writerUid),
        KeptList({"MMS", "IPv4", checkMms, replaceMms}, options.mmsList, options.writerUid),
    };
    logInfo("started: data list %s, MMS list %s, period %d ms, writer uid %u", options.dataList.c_str(),
            options.mmsList.c_str(), options.periodMs, static_cast<unsigned>(options.writerUid));
    // A foreign change of the tables prompts a check of both lists at once;
    // a list that keeps being undone is checked less often (fights).
    TableWatch tables(DataCtl::IPTABLES_PATH, DataCtl::IP6TABLES_PATH, options.watchMs, options.periodMs);
    tables.start();
    FightBound fights[] = {FightBound("data", options.periodMs), FightBound("MMS", options.periodMs)};
    bool tablesChanged[] = {false, false};
    bool committedLast = false;

    const int64_t period = options.periodMs;
    const int64_t retryCap = std::min(period, kRetryCapMs);
    int64_t retryDelay = 0;  // 0: nothing failing
    int64_t nextCheck = nowMs() + period;
    int64_t nextRetry = INT64_MAX;
    int64_t nextRewatch = 0;
    bool reread = true;
    bool verify = true;
    Occasion occasion = Occasion::Start;

    for (;;) {
        if (reread) {
            for (KeptList& list : lists) list.reread();
        }
        bool failed = false;
        // A change since the last look comes to the checks below, which
        // see the tables from here on.
        if (tables.settle(nowMs())) tablesChanged[0] = tablesChanged[1] = true;
        // The checks right after a commit of the keeper's own answer that
        // commit above all, and are not counted against the tables'
        // changes.
        const bool echo = committedLast;
        committedLast = false;
        for (size_t i = 0; i < 2; ++i) {
            KeptList& list = lists[i];
            const bool byTables = tablesChanged[i] && nowMs() >= fights[i].allowedAt();
            if (verify || byTables || list.pending()) {
                lastCalls[i] = LastCalls();
                if (!list.makeSure(occasion)) failed = true;
                if (byTables && !verify && !echo) fights[i].prompted(nowMs());
                tablesChanged[i] = false;
                // A replace that failed is retried on its own schedule;
                // one that committed is answered by a check now.
                if (lastCalls[i].replace == 1) {
                    tables.committed();
                    committedLast = true;
                }
                if (lastCalls[i].check == 0 && lastCalls[i].replace == 1) {
                    fights[i].repaired(nowMs());
                    fights[i].report(nowMs());
                }
            }
        }
        reread = false;
        verify = false;
        int64_t now = nowMs();
        if (failed) {
            retryDelay = retryDelay == 0 ? kFirstRetryMs : std::min(retryDelay * 2, retryCap);
            nextRetry = now + retryDelay;
            logError("a list could not be put in force; trying again in %lld ms",
                     static_cast<long long>(retryDelay));
        } else {
            retryDelay = 0;
            nextRetry = INT64_MAX;
        }

        // Wait for a signal, a change of a file, the retry or the period.
        // The signals and the watch are looked at even when the period is
        // already due (a period shorter than a check), so that neither
        // waits behind the checks.
        for (;;) {
            now = nowMs();
            int64_t due = std::min(nextCheck, nextRetry);
            int64_t held = INT64_MAX;  // a change seen whose check a fight holds back
            for (size_t i = 0; i < 2; ++i) {
                if (tablesChanged[i]) held = std::min(held, fights[i].allowedAt());
            }
            due = std::min(due, held);
            int64_t wake = std::min(due, tables.dueMs());
            pollfd fds[3] = {{signals.fd(), POLLIN, 0}, {watch.fd(), POLLIN, 0}, {tables.fd(), POLLIN, 0}};
            int timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(wake - now, INT32_MAX)));
            int ready = poll(fds, 3, timeout);
            if (ready < 0 && errno != EINTR) {
                // Nothing to wait on: keep to the period, by sleeping.
                usleep(static_cast<useconds_t>(std::min<int64_t>(std::max<int64_t>(due - now, 1), 1000) * 1000));
            }
            // Most wakes are the table watch's reads: the descriptors that
            // poll found quiet are not read, and the paths of the list files
            // are looked at again once a second only (a mount over one of
            // them wakes the poll through the mount table where it can).
            const bool blind = ready < 0;
            const bool woken = blind || (fds[0].revents | fds[1].revents) != 0;
            bool hangup = false;
            for (int signal = blind || fds[0].revents != 0 ? signals.take() : 0; signal != 0;
                 signal = signals.take()) {
                if (signal == SIGHUP) {
                    hangup = true;
                    continue;
                }
                logInfo("%s: exiting; the lists in force stay in force", signal == SIGTERM ? "SIGTERM" : "SIGINT");
                return 0;
            }
            bool changed = blind || fds[1].revents != 0 ? watch.drain() : false;
            now = nowMs();
            if (woken || now >= nextRewatch) {
                if (watch.rewatch()) changed = true;
                nextRewatch = now + kRewatchMs;
            }
            if (hangup) {
                logInfo("SIGHUP: reading and checking both lists now");
                occasion = Occasion::Hangup;
                reread = true;
                verify = true;
                break;
            }
            if (changed) {
                occasion = Occasion::Changed;
                reread = true;
                break;
            }
            if (tables.changed(nowMs())) {
                occasion = Occasion::Period;
                tablesChanged[0] = tablesChanged[1] = true;
                for (FightBound& fight : fights) fight.report(nowMs());
                if (nowMs() >= std::min(fights[0].allowedAt(), fights[1].allowedAt())) break;
            }
            if (nowMs() >= due) break;
        }
        now = nowMs();
        if (now >= nextCheck) {
            // The period also reads the files again: a change the watch
            // could not see (a directory made late) comes in with it.
            occasion = Occasion::Period;
            reread = true;
            verify = true;
            nextCheck = now + period;
        } else if (now >= nextRetry) {
            occasion = Occasion::Retry;
        }
    }
}

}  // namespace zuvkeeper
