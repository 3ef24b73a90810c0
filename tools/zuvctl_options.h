// The command line of zuvctl, read into plain values.
#ifndef ZUVCTL_OPTIONS_H
#define ZUVCTL_OPTIONS_H

#include <string>

namespace zuvctl {

enum class Command { Help, Data, Mms, ReplaceData, ReplaceMms, CheckData, CheckMms, Show, WriteList };

struct Options {
    Command command = Command::Help;
    std::string uids;          // every command but Help and Show: the list as given, "" included
    std::string file;          // WriteList: the list file to write
    bool uidsFromInput = false;  // WriteList: no UIDS given, the list is standard input
    std::string library;       // empty: the default search
    std::string iptables;      // empty: the library's built-in tool
    std::string ip6tables;
    int timeLimitMs = 0;       // 0: the library's built-in limit
};

// Reads argv[1..argc-1]. On bad usage returns false with a one-line reason
// in *error; *options is then unspecified.
bool parseOptions(int argc, const char* const argv[], Options* options, std::string* error);

// The text --help prints.
const char* usageText();

}  // namespace zuvctl

#endif
