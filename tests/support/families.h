// The two address families of a real backend, for the tests of the replace
// path; LibrarySettings points the library at them.
#ifndef ZUV_TESTS_FAMILIES_H
#define ZUV_TESTS_FAMILIES_H

#include "library_settings.h"
#include "netns.h"

#include <string>
#include <vector>

namespace zuv_test {

using Lines = std::vector<std::string>;

struct Family {
    const char* name;  // "IPv4" or "IPv6", for messages
    std::string tool;  // e.g. /usr/sbin/ip6tables-nft
    std::string save;  // its -save tool
    // How `-S` shows a REJECT with the default reply in this family.
    std::string reject;
};

Family ipv4Of(const Backend& backend);
Family ipv6Of(const Backend& backend);
std::vector<Family> familiesOf(const Backend& backend);

// Runs `TOOL -w ARGS...` in the calling thread's namespace; records a test
// failure and returns false when it does not succeed.
bool runTool(const std::string& tool, const Lines& args);

// `TOOL -S` of the calling thread's namespace, every line.
Lines listingOf(const Family& family);

}  // namespace zuv_test

#endif
