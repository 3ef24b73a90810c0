#include "firewall/settings.h"

#include "firewall/interface_table.h"
#include "firewall/vocabulary.h"

const int DataCtl::MAX_CMD_ARGS;
const int DataCtl::MAX_CMD_LEN;

const char* DataCtl::IPTABLES_PATH = "/system/bin/iptables";
const char* DataCtl::IP6TABLES_PATH = "/system/bin/ip6tables";

int DataCtl::REPLACE_TIME_LIMIT_MS = zuv::DEFAULT_REPLACE_TIME_LIMIT_MS;
const char* DataCtl::REPLACE_LOCK_PATH = zuv::DEFAULT_REPLACE_LOCK_PATH;

const char* const* DataCtl::REPLACE_DATA_INTERFACES = zuv::DEFAULT_DATA_INTERFACES;

// Spelt as the exported symbol callers link against: not to be corrected.
std::string DataCtl::DATA_CHANEL[8] = {
    zuv::DATA_INTERFACE_PATTERNS[0], zuv::DATA_INTERFACE_PATTERNS[1], zuv::DATA_INTERFACE_PATTERNS[2],
    zuv::DATA_INTERFACE_PATTERNS[3], zuv::DATA_INTERFACE_PATTERNS[4], zuv::DATA_INTERFACE_PATTERNS[5],
    zuv::DATA_INTERFACE_PATTERNS[6], zuv::DATA_INTERFACE_PATTERNS[7]};

namespace zuv {

const char* toolPath(DataCtl::IptIpVersion version) {
    return version == 0 ? DataCtl::IPTABLES_PATH : DataCtl::IP6TABLES_PATH;
}

const char* replaceLockPath() {
    const char* path = DataCtl::REPLACE_LOCK_PATH;
    return path != nullptr ? path : "";
}

int replaceTimeLimitMs() {
    int limit = DataCtl::REPLACE_TIME_LIMIT_MS;
    return limit > 0 ? limit : DEFAULT_REPLACE_TIME_LIMIT_MS;
}

const char* const* dataInterfaceTable() { return DataCtl::REPLACE_DATA_INTERFACES; }

std::vector<std::string> dataInterfacePatterns(DataCtl::IptIpVersion family) {
    // Only IPv4 has 464xlat tunnels: clat gives an IPv6-only uplink an IPv4
    // one, and an app's uid is seen only on it.
    return interfacePatternsOf(dataInterfaceTable(), family == DataCtl::IPT_V4);
}

}  // namespace zuv
