// The command line of zuvctl, read into plain values.
#ifndef ZUVCTL_OPTIONS_H
#define ZUVCTL_OPTIONS_H

#include <string>
#include <vector>

namespace zuvctl {

enum class Command { Help, Data, Mms, ReplaceData, ReplaceMms, CheckData, CheckMms, Show, WriteList };

// Where a list command takes its list from.
enum class UidSource { Argument, StandardInput, File };

struct Options {
    Command command = Command::Help;
    UidSource uidSource = UidSource::Argument;
    std::string uids;          // from the argument: the list as given, "" included; from a file: its path
    std::string file;          // WriteList: the list file to write
    bool uidsFromInput = false;  // WriteList: no UIDS given (or -), the list is standard input
    std::string library;       // empty: the default search
    std::string iptables;      // empty: the library's built-in tool
    std::string ip6tables;
    std::string lockPath;      // empty: the library's built-in lock file
    int timeLimitMs = 0;       // 0: the library's built-in limit
    // --interfaces: the table of mobile-data interfaces the replace path and
    // show use; empty: the library's own.
    std::vector<std::string> interfaces;
};

// Reads argv[1..argc-1]. On bad usage returns false with a one-line reason
// in *error; *options is then unspecified.
bool parseOptions(int argc, const char* const argv[], Options* options, std::string* error);

// The text --help prints.
const char* usageText();

}  // namespace zuvctl

#endif
