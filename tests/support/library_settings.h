// Points the library at tools, and gives it a time limit, a table of data
// interfaces and a lock file, for the object's lifetime: what it sets of
// DataCtl::IPTABLES_PATH, IP6TABLES_PATH, REPLACE_TIME_LIMIT_MS,
// REPLACE_DATA_INTERFACES and REPLACE_LOCK_PATH is as it was again when it
// goes, so that one made inside another's lifetime hands back what the outer
// one set. Every one sets the lock file to this process's own
// (privateLockPath()), so that test programs running side by side never
// wait for each other's turns.
//
// Header only: the tests link the library's objects and the benchmarks its
// shared object, and each gets the settings of the library it runs.
#ifndef ZUV_TESTS_LIBRARY_SETTINGS_H
#define ZUV_TESTS_LIBRARY_SETTINGS_H

#include "backends.h"
#include "zuv_data.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace zuv_test {

// A lock file in a 0700 directory of root's made once per program, as it
// starts, and removed when it ends; processes forked from it share it, as a
// second caller of the library should, and leave it to the program: they
// end with _exit or a signal, which run no destructor.
class PrivateLockDir {
public:
    PrivateLockDir() {
        char dir[] = "/tmp/zuv_turn.XXXXXX";
        if (mkdtemp(dir) != nullptr) dir_ = dir;
        owner_ = getpid();
    }
    ~PrivateLockDir() {
        if (dir_.empty() || getpid() != owner_) return;
        unlink(lockPath().c_str());
        rmdir(dir_.c_str());
    }
    PrivateLockDir(const PrivateLockDir&) = delete;
    PrivateLockDir& operator=(const PrivateLockDir&) = delete;

    const std::string& dir() const { return dir_; }
    std::string lockPath() const { return dir_ + "/replace.lock"; }

private:
    std::string dir_;
    pid_t owner_ = 0;
};

inline const PrivateLockDir& privateLockDir() {
    static PrivateLockDir dir;
    return dir;
}

// Made before main, so that its owner is the program even when a forked
// child is the first to point the library at it.
inline const PrivateLockDir& kPrivateLockDirAtStart = privateLockDir();

inline const std::string& privateLockPath() {
    static const std::string path = privateLockDir().lockPath();
    return path;
}

class LibrarySettings {
public:
    // Changes nothing but the lock file until told.
    LibrarySettings() { lockPath(privateLockPath()); }
    explicit LibrarySettings(const Backend& backend) : LibrarySettings() { tools(backend); }
    LibrarySettings(const std::string& ipv4Tool, const std::string& ipv6Tool) : LibrarySettings() {
        tools(ipv4Tool, ipv6Tool);
    }
    ~LibrarySettings() {
        DataCtl::IPTABLES_PATH = savedIpv4_;
        DataCtl::IP6TABLES_PATH = savedIpv6_;
        DataCtl::REPLACE_TIME_LIMIT_MS = savedTimeLimitMs_;
        DataCtl::REPLACE_DATA_INTERFACES = savedInterfaces_;
        DataCtl::REPLACE_LOCK_PATH = savedLockPath_;
    }
    LibrarySettings(const LibrarySettings&) = delete;
    LibrarySettings& operator=(const LibrarySettings&) = delete;

    void tools(const Backend& backend) { tools(backend.ipv4.tool, backend.ipv6.tool); }
    void tools(const std::string& ipv4Tool, const std::string& ipv6Tool) {
        ipv4(ipv4Tool);
        ipv6(ipv6Tool);
    }
    void ipv4(const std::string& tool) {
        ipv4_ = tool;
        DataCtl::IPTABLES_PATH = ipv4_.c_str();
    }
    void ipv6(const std::string& tool) {
        ipv6_ = tool;
        DataCtl::IP6TABLES_PATH = ipv6_.c_str();
    }
    void timeLimitMs(int limit) { DataCtl::REPLACE_TIME_LIMIT_MS = limit; }
    // table: null-terminated, and alive while it is in force.
    void dataInterfaces(const char* const* table) { DataCtl::REPLACE_DATA_INTERFACES = table; }
    void lockPath(const std::string& path) {
        lockPath_ = path;
        DataCtl::REPLACE_LOCK_PATH = lockPath_.c_str();
    }

private:
    std::string ipv4_;
    std::string ipv6_;
    std::string lockPath_;
    const char* savedIpv4_ = DataCtl::IPTABLES_PATH;
    const char* savedIpv6_ = DataCtl::IP6TABLES_PATH;
    int savedTimeLimitMs_ = DataCtl::REPLACE_TIME_LIMIT_MS;
    const char* const* savedInterfaces_ = DataCtl::REPLACE_DATA_INTERFACES;
    const char* savedLockPath_ = DataCtl::REPLACE_LOCK_PATH;
};

}  // namespace zuv_test

#endif
