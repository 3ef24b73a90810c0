// zuvkeeper: keeps the mobile-data and MMS lists of two files in force from
// boot to shutdown, through libzuv_data's replace and check calls. Its
// lines, and the library's, go to the system log.
#include "keeper.h"
#include "keeper_options.h"
#include "large_buffers.h"
#include "zuv_data.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    zuvkeeper::Options options;
    std::string error;
    if (!zuvkeeper::parseOptions(argc, argv, &options, &error)) {
        (void)fprintf(stderr, "zuvkeeper: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        (void)fputs(zuvkeeper::usageText(), stdout);
        return fflush(stdout) == 0 ? 0 : 1;
    }
    // The strings live until exit, longer than any call that reads them.
    if (!options.iptables.empty()) DataCtl::IPTABLES_PATH = options.iptables.c_str();
    if (!options.ip6tables.empty()) DataCtl::IP6TABLES_PATH = options.ip6tables.c_str();
    if (!options.lockPath.empty()) DataCtl::REPLACE_LOCK_PATH = options.lockPath.c_str();
    if (options.timeLimitMs > 0) DataCtl::REPLACE_TIME_LIMIT_MS = options.timeLimitMs;
    zuvkeeper::returnLargeBuffersWhenFreed();
    return zuvkeeper::runKeeper(options);
}
