// Public interface of libzuv_data: per-uid blocking of MMS and mobile-data
// traffic through two firewall chains hooked into OUTPUT.
//
// Typical use by the embedding process:
//   DataCtl* ctl = initZuvDataCtl();   // once
//   char uids[] = "10001|10002";
//   int ok = enableData(uids);         // 1 on success; the buffer is split in place
//
// Every call rebuilds its chain from the complete list it is given; an empty
// list lifts every block of that kind.
#ifndef ZUV_DATA_H
#define ZUV_DATA_H

#include <string>

#define ZUV_EXPORT __attribute__((visibility("default")))

class ZUV_EXPORT DataCtl {
public:
    enum IptIpVersion { IPT_V4 = 0, IPT_V6 = 1 };

    // Entries of one argument vector, its closing null entry included.
    static const int MAX_CMD_ARGS = 32;
    // Bytes of one command buffer, its closing NUL included.
    static const int MAX_CMD_LEN = 1024;

    // Tools run for IPT_V4 and IPT_V6. Writable so that a host program can
    // point them at another tool; not meant to change while a call runs.
    static const char* IPTABLES_PATH;
    static const char* IP6TABLES_PATH;

    // Milliseconds that replaceDataBlacklist and replaceMmsBlacklist give one
    // run of the firewall's save or restore tool before they kill it and
    // fail. 10000 unless a host program sets it; not meant to change while a
    // call runs.
    static int REPLACE_TIME_LIMIT_MS;

    // Output interfaces through which replaceDataBlacklist blocks mobile data
    // and which checkDataBlacklist expects: a null-terminated list of at most
    // 64 names, "+" at the end standing for any suffix ("rmnet+"); each 1 to
    // 15 bytes, with no space, "/", ":", "!", quote or backslash. In IPv4 each
    // name's 464xlat tunnel, "v4-" + the name, is blocked too. The library's
    // own table unless a host program points it at another before its first
    // call; not meant to change while a call runs. A bad entry refuses each
    // data call, naming it in the log. enableData does not read it.
    static const char* const* REPLACE_DATA_INTERFACES;

    // The lock file by which the replace and check functions take turns
    // with every other caller on the device, from their first read to their
    // last commit. Its directory must exist, be root's and writable by no
    // one else, with no symlink on the way; the file is created 0600 if
    // missing. A call finding it otherwise refuses to run, with one log
    // line. "/data/misc/zuv_data/replace.lock" unless a host program sets
    // it; not meant to change while a call runs.
    static const char* REPLACE_LOCK_PATH;

    // Output-interface patterns of enableData's blacklist, in rule order.
    // The name is spelt as callers link against it; it is not to be corrected.
    static std::string DATA_CHANEL[8];

    DataCtl() noexcept;

    // Runs the tool with cmd split at single spaces (no path in cmd).
    // 0: exited with code 0; 1: failed to start or did not succeed;
    // -1: too many arguments or too long, nothing run.
    int runIptablesCmd(const char* cmd, IptIpVersion version) noexcept;
    // Runs "-w cmd" under both tools; the bitwise OR of both results.
    int runIpxtablesCmd(const char* cmd) noexcept;

    // Makes the chain exist, be empty and be jumped to from the end of OUTPUT.
    bool prepare(std::string chain) noexcept;

    // Replace the MMS / mobile-data blacklist with the uids of uidList
    // ("10001|10002"), which is split in place. 1 on success, 0 on failure.
    int enableMms(char* uidList) noexcept;
    int enableData(char* uidList) noexcept;
};

extern "C" {
// Creates the one controller on its first call, returns it on every call.
ZUV_EXPORT DataCtl* initZuvDataCtl() noexcept;
// Forward to the controller; 0 before initZuvDataCtl has been called.
ZUV_EXPORT int enableMms(char* uidList) noexcept;
ZUV_EXPORT int enableData(char* uidList) noexcept;

// Replace the mobile-data (IPv4 and IPv6) / MMS (IPv4) blacklist with the
// uids of uidList ("10001|10002") in one commit per family: the old list
// stays in force until the new one is. The list is checked whole first and
// never changed. 1: the new list is in force in every family; 0: nothing
// changed. No initZuvDataCtl needed.
ZUV_EXPORT int replaceDataBlacklist(const char* uidList) noexcept;
ZUV_EXPORT int replaceMmsBlacklist(const char* uidList) noexcept;

// Whether the mobile-data (IPv4 and IPv6) / MMS (IPv4) blacklist holds
// exactly the uids of uidList, laid out as the replace functions lay it and
// hooked once into OUTPUT: something else may have lifted or changed a block
// since, and the caller can then replace the list again. The list is checked
// as the replace functions check it. 1: in force in every family; 0: not, or
// the table could not be read, with one log line naming the first
// difference. Reads only; no initZuvDataCtl needed.
ZUV_EXPORT int checkDataBlacklist(const char* uidList) noexcept;
ZUV_EXPORT int checkMmsBlacklist(const char* uidList) noexcept;
}

#endif
