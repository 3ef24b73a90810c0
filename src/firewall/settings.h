// What a host program may set on DataCtl, read as it stands at each use:
// the tool of each family, the time a save or restore run may take and the
// replace path's table of mobile-data interfaces.
// Every DataCtl static is defined in settings.cpp, its default with it.
#ifndef ZUV_FIREWALL_SETTINGS_H
#define ZUV_FIREWALL_SETTINGS_H

#include "zuv_data.h"

#include <string>
#include <vector>

namespace zuv {

// DataCtl::REPLACE_TIME_LIMIT_MS until a host program sets it, and what a
// setting of 0 or below stands for.
constexpr int DEFAULT_REPLACE_TIME_LIMIT_MS = 10000;

// DataCtl::REPLACE_LOCK_PATH until a host program sets it: device-encrypted
// storage, readable before the user unlocks; the keeper's init script makes
// the directory.
constexpr const char* DEFAULT_REPLACE_LOCK_PATH = "/data/misc/zuv_data/replace.lock";

// 0 selects the IPv4 tool, anything else the IPv6 tool.
const char* toolPath(DataCtl::IptIpVersion version);

// DataCtl::REPLACE_TIME_LIMIT_MS, or the default where it is 0 or below:
// what each run may take, and what a replace call waits for its turn.
int replaceTimeLimitMs();

// DataCtl::REPLACE_DATA_INTERFACES as it stands; each replace and check of
// data checks it (checkInterfaceTable) before anything runs.
const char* const* dataInterfaceTable();

// The output-interface patterns through which the data layout of a family
// blocks, in the order they are laid, of the table in force
// (interfacePatternsOf): in IPv4 with each entry's 464xlat tunnel, "v4-" +
// the entry. Only for a table that passed checkInterfaceTable in this call.
std::vector<std::string> dataInterfacePatterns(DataCtl::IptIpVersion family);

// DataCtl::REPLACE_LOCK_PATH, or "" where it is null (which no walk accepts).
const char* replaceLockPath();

}  // namespace zuv

#endif
