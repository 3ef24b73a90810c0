// Points the library at tools, and gives it a time limit and a table of
// data interfaces, for the object's lifetime: what it sets of
// DataCtl::IPTABLES_PATH, IP6TABLES_PATH, REPLACE_TIME_LIMIT_MS and
// REPLACE_DATA_INTERFACES is as it was again when it goes, so that one made
// inside another's lifetime hands back what the outer one set.
//
// Header only: the tests link the library's objects and the benchmarks its
// shared object, and each gets the settings of the library it runs.
#ifndef ZUV_TESTS_LIBRARY_SETTINGS_H
#define ZUV_TESTS_LIBRARY_SETTINGS_H

#include "backends.h"
#include "zuv_data.h"

#include <string>

namespace zuv_test {

class LibrarySettings {
public:
    // Changes nothing until told.
    LibrarySettings() = default;
    explicit LibrarySettings(const Backend& backend) { tools(backend); }
    LibrarySettings(const std::string& ipv4Tool, const std::string& ipv6Tool) { tools(ipv4Tool, ipv6Tool); }
    ~LibrarySettings() {
        DataCtl::IPTABLES_PATH = savedIpv4_;
        DataCtl::IP6TABLES_PATH = savedIpv6_;
        DataCtl::REPLACE_TIME_LIMIT_MS = savedTimeLimitMs_;
        DataCtl::REPLACE_DATA_INTERFACES = savedInterfaces_;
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

private:
    std::string ipv4_;
    std::string ipv6_;
    const char* savedIpv4_ = DataCtl::IPTABLES_PATH;
    const char* savedIpv6_ = DataCtl::IP6TABLES_PATH;
    int savedTimeLimitMs_ = DataCtl::REPLACE_TIME_LIMIT_MS;
    const char* const* savedInterfaces_ = DataCtl::REPLACE_DATA_INTERFACES;
};

}  // namespace zuv_test

#endif
