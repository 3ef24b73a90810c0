// The command line of zuvkeeper, read into plain values.
#ifndef ZUVKEEPER_OPTIONS_H
#define ZUVKEEPER_OPTIONS_H

#include <sys/types.h>

#include <string>

namespace zuvkeeper {

struct Options {
    bool help = false;
    std::string dataList = "/data/misc/zuv_data/lists/data.list";
    std::string mmsList = "/data/misc/zuv_data/lists/mms.list";
    int periodMs = 60000;
    uid_t writerUid = 1000;  // the system app's uid, "system"
    std::string iptables;    // empty: the library's built-in tool
    std::string ip6tables;
    std::string lockPath;    // empty: the library's built-in lock file of the replace turn
    int timeLimitMs = 0;  // 0: the library's built-in limit
    int watchMs = 100;    // between two reads of x_tables' tables
};

// Reads argv[1..argc-1]. On bad usage returns false with a one-line reason
// in *error.
bool parseOptions(int argc, const char* const argv[], Options* options, std::string* error);

const char* usageText();

}  // namespace zuvkeeper

#endif
