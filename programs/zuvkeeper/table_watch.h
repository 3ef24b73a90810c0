// Tells the keeper when the filter tables changed, from the kernel itself
// and without starting a process: on x_tables by reading each family's
// table every interval and comparing its fingerprint, on nf_tables by the
// ruleset notifications. Which of the two the tools drive is asked of the
// tools ("-V"). Where neither can be had (a kernel without it, a policy
// that refuses it, an emulator) it says why, once, and the keeper keeps to
// its period, which stays the safety net in every case.
#ifndef ZUVKEEPER_TABLE_WATCH_H
#define ZUVKEEPER_TABLE_WATCH_H

#include "table_watch_nft.h"
#include "table_watch_xtables.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zuvkeeper {

class TableWatch {
public:
    TableWatch(std::string iptables, std::string ip6tables, int intervalMs, int periodMs);
    ~TableWatch();
    TableWatch(const TableWatch&) = delete;
    TableWatch& operator=(const TableWatch&) = delete;

    // Asks the tools and opens what they drive; logs what it watches, or
    // why it cannot.
    void start();

    // The descriptor to poll (the notifications), or -1.
    int fd() const;
    // When the tables are to be read next (ms, monotonic); INT64_MAX when
    // nothing is read.
    int64_t dueMs() const;

    // Takes what came (notifications; a read when it is due at now). True
    // when the tables changed since the last settle(), or when the watch
    // just failed (then a check is due anyway).
    bool changed(int64_t now);

    // The tables as they are now are those the checks about to run will
    // see: a change from here on is a change after them. True when they
    // changed since the last settle() (a change changed() has not yet
    // seen, or has).
    bool settle(int64_t now);

    // The keeper committed to the tables since its settle(): the next read
    // counts as a change, even one back to the tables settled (a repair
    // that another program undid at once).
    void committed() { forcedChange_ = true; }

private:
    // Reads whole the x_tables families wanted, into their fingerprints.
    bool readWhole(const bool wanted[2], uint64_t fingerprints[2], std::string* why);
    bool readShapes(XtablesReader::Shape* shapes, std::string* why);
    // Reads both tables whole into the settled state, and sets from its
    // cost when the next such read is due.
    bool readSettled(int64_t now, std::string* why);
    // Whether x_tables changed since the settled state (false, with why
    // set, when a read failed).
    bool readChanged(int64_t now, std::string* why);
    void stop(const std::string& why);

    std::string iptables_;
    std::string ip6tables_;
    int intervalMs_;
    int periodMs_;
    bool watching_ = false;
    bool xtables_[2] = {false, false};  // per family: read its table
    std::unique_ptr<XtablesReader> readers_[2];
    std::unique_ptr<NftEvents> events_;
    uint64_t settled_[2] = {0, 0};
    XtablesReader::Shape shapes_[2] = {};  // as last read whole
    int64_t nextRead_ = INT64_MAX;
    int64_t nextFullRead_ = INT64_MAX;
    int64_t fullReadGapMs_ = 1000;
    // The last read saw a change, with these fingerprints; settle() takes
    // them instead of reading again.
    bool seenJustNow_ = false;
    uint64_t seenFingerprints_[2] = {0, 0};
    bool pendingChange_ = false;
    bool forcedChange_ = false;  // notified since the last settle()
    int restarts_ = 0;  // start() ran again after a failure
};

}  // namespace zuvkeeper

#endif
