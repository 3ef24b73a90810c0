// One family's table as the replace path reads it, and whether it holds a
// layout in force.
#ifndef ZUV_REPLACE_FAMILY_READ_H
#define ZUV_REPLACE_FAMILY_READ_H

#include "replace/layout.h"
#include "replace/saved_blacklist.h"
#include "zuv_data.h"

#include <string>
#include <vector>

namespace zuv {

struct FamilyRead {
    bool ok = false;
    // When !ok: "read failed (exited with 1)", "read failed (not a filter table)".
    std::string failure;
    SavedBlacklist state;
};

// The families the replace path writes for a kind, IPv4 first: MMS proxies
// are IPv4 addresses, so only data has an IPv6 chain.
struct KindFamilies {
    DataCtl::IptIpVersion family[2];
    size_t count;
};
KindFamilies familiesOf(BlacklistKind kind);

// The output-interface patterns a kind's layout tests in a family: data's
// (dataInterfacePatterns), none for MMS, which tests addresses.
std::vector<std::string> interfacesOf(BlacklistKind kind, DataCtl::IptIpVersion family);

// The output-interface patterns of mobile data in the family, whatever the
// kind: what no rule above the jump may let a listed uid's packet out
// through (MMS too leaves through the mobile interfaces); every interface
// ("+") while the table in force is one the data calls refuse.
std::vector<std::string> mobileInterfacePatterns(DataCtl::IptIpVersion family);

// For data, whether the interface table in force passed checkInterfaceTable;
// when not, its fault (`interface entry 3 "rm net+": ...`) in *fault. MMS
// reads no table.
bool interfaceTableUsable(BlacklistKind kind, std::string* fault);

// "IPv4" or "IPv6", as the log lines name a family.
const char* familyName(DataCtl::IptIpVersion family);

// Runs the family's save tool and reads what its filter table holds of chain.
FamilyRead readFamily(DataCtl::IptIpVersion family, const char* chain);

// A list as one family must hold it to be in force: the layout of its
// ranges, and the interfaces it closes.
struct ListInForce {
    const Layout& layout;
    const std::vector<UidRange>& ranges;
    std::vector<std::string> interfacePatterns;
};

// The layout's chains hold exactly its rules (as the save tool prints them
// back), OUTPUT jumps to the top chain exactly once, and no rule above that
// jump may accept a listed uid's mobile packet.
bool holdsInForce(const SavedBlacklist& saved, const ListInForce& list);

}  // namespace zuv

#endif
