// zuvctl: drives libzuv_data.so from the command line, loading it with
// dlopen and calling it through its exported symbols exactly as an embedding
// process does. The library's own log lines go to standard error.
#include "firewall/interface_table.h"
#include "zuvctl_library.h"
#include "zuvctl_listing.h"
#include "zuvctl_options.h"
#include "zuvctl_show.h"
#include "zuvctl_write_list.h"

#include "replace/above_jump.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The library's own default, for a library whose setting is 0 or below.
constexpr int kDefaultTimeLimitMs = 10000;

// A message on stderr; if even that cannot be written, the exit code is all
// that is left to say it.
void complain(const std::string& message) { (void)fprintf(stderr, "zuvctl: %s\n", message.c_str()); }

// Results on stdout must arrive whole, or the command failed.
int finishOutput() {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        complain("cannot write to standard output");
        return kExitFailed;
    }
    return kExitOk;
}

int usageError(const std::string& reason) {
    complain(reason);
    return kExitUsage;
}

int refused(const char* what, const std::string& uids) {
    complain(std::string(what) + " \"" + uids + "\" failed (the library's log above says why)");
    return kExitFailed;
}

int block(int (*enable)(char*), const char* what, const std::string& uids) {
    // The library splits the list in place, so it gets a writable copy.
    std::vector<char> buffer(uids.begin(), uids.end());
    buffer.push_back('\0');
    if (enable(buffer.data()) != 1) {
        return refused(what, uids);
    }
    return kExitOk;
}

int replace(int (*replaceList)(const char*), const char* what, const std::string& uids) {
    if (replaceList(uids.c_str()) != 1) {
        return refused(what, uids);
    }
    return kExitOk;
}

// Not in force is an answer, not a failure of zuvctl: the library's line
// says which difference, and nothing more is added to it.
int check(int (*checkList)(const char*), const std::string& uids) {
    return checkList(uids.c_str()) == 1 ? kExitOk : kExitFailed;
}

// A family whose tool cannot run takes nothing from the other: what could
// be read is printed, and the exit code says that something could not.
int show(const char* ipv4Tool, const char* ipv6Tool, const char* const* interfaceTable, int timeLimitMs) {
    // Read with the table the library would lay; one it would refuse leaves
    // nothing to compare with.
    const zuv::InterfaceTableCheck table = zuv::checkInterfaceTable(interfaceTable);
    if (!table.ok) {
        complain("show: the library's " + table.fault);
        return kExitFailed;
    }
    struct Family {
        const char* header;
        const char* tool;
        bool withClatTunnels;  // IPv4: 464xlat's tunnels are IPv4 interfaces
    };
    bool allRead = true;
    for (const Family& family :
         {Family{"IPv4:", ipv4Tool, true}, Family{"IPv6:", ipv6Tool, false}}) {
        std::string listing;
        std::string error;
        if (!zuvctl::listFilterTable(family.tool, timeLimitMs, &listing, &error)) {
            (void)printf("%s not read\n", family.header);
            (void)fflush(stdout);
            complain("show: " + error);
            allRead = false;
            continue;
        }
        (void)printf("%s\n", family.header);
        for (const std::string& line : zuvctl::summariseChains(listing, zuv::interfacePatternsOf(interfaceTable, family.withClatTunnels))) {
            (void)printf("%s\n", line.c_str());
        }
    }
    const int written = finishOutput();
    return allRead ? written : kExitFailed;
}

// The list from standard input or a file, whole, into options->uids; the
// newline an editor or echo leaves at its end is not part of it.
bool readUidList(zuvctl::Options* options, std::string* error) {
    if (options->uidSource == zuvctl::UidSource::Argument) return true;
    const bool fromStdin = options->uidSource == zuvctl::UidSource::StandardInput;
    const std::string name = fromStdin ? "standard input" : options->uids;
    FILE* in = fromStdin ? stdin : fopen(options->uids.c_str(), "re");
    if (in == nullptr) {
        *error = "cannot open " + name + ": " + strerror(errno);
        return false;
    }
    std::string list;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) list.append(chunk, got);
    const bool failed = ferror(in) != 0;
    if (!fromStdin) (void)fclose(in);
    if (failed) {
        *error = "cannot read " + name;
        return false;
    }
    while (!list.empty() && (list.back() == '\n' || list.back() == '\r')) list.pop_back();
    options->uids = list;
    return true;
}

// Needs no library: the list is checked by the library's own rules, built
// in, and the firewall is not touched.
int writeList(const zuvctl::Options& options) {
    std::string list = options.uids;
    std::string error;
    if (options.uidsFromInput && !zuvctl::readListInput(&list, &error)) {
        complain("write-list: " + error + "; " + options.file + " unchanged");
        return kExitFailed;
    }
    if (!zuvctl::writeListFile(options.file, list, &error)) {
        complain("write-list: " + error);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    zuvctl::Options options;
    std::string error;
    if (!zuvctl::parseOptions(argc, argv, &options, &error)) {
        return usageError(error);
    }
    if (options.command == zuvctl::Command::Help) {
        (void)fputs(zuvctl::usageText(), stdout);
        return finishOutput();
    }
    if (options.command == zuvctl::Command::WriteList) {
        return writeList(options);
    }

    std::string path = options.library.empty() ? zuvctl::defaultLibraryPath() : options.library;
    zuvctl::Library library;
    if (!zuvctl::loadLibrary(path, &library, &error)) {
        return usageError(error);
    }
    // The strings live until exit, longer than any call that reads them.
    if (!options.iptables.empty()) {
        *library.iptablesPath = options.iptables.c_str();
    }
    if (!options.ip6tables.empty()) {
        *library.ip6tablesPath = options.ip6tables.c_str();
    }
    if (!options.lockPath.empty()) {
        *library.replaceLockPath = options.lockPath.c_str();
    }
    if (options.timeLimitMs > 0) {
        *library.replaceTimeLimitMs = options.timeLimitMs;
    }
    // Null-terminated, and alive until exit like the strings it points to.
    std::vector<const char*> interfaceTable;
    if (!options.interfaces.empty()) {
        for (const std::string& name : options.interfaces) interfaceTable.push_back(name.c_str());
        interfaceTable.push_back(nullptr);
        *library.dataInterfaces = interfaceTable.data();
    }

    if (!readUidList(&options, &error)) {
        return usageError(error);
    }

    switch (options.command) {
        // Only the old functions need the controller; the replace path and
        // show run without it, as an embedding process may.
        case zuvctl::Command::Data:
            library.initZuvDataCtl();
            return block(library.enableData, "data", options.uids);
        case zuvctl::Command::Mms:
            library.initZuvDataCtl();
            return block(library.enableMms, "mms", options.uids);
        case zuvctl::Command::ReplaceData:
            return replace(library.replaceDataBlacklist, "replace-data", options.uids);
        case zuvctl::Command::ReplaceMms:
            return replace(library.replaceMmsBlacklist, "replace-mms", options.uids);
        case zuvctl::Command::CheckData:
            return check(library.checkDataBlacklist, options.uids);
        case zuvctl::Command::CheckMms:
            return check(library.checkMmsBlacklist, options.uids);
        case zuvctl::Command::Show:
            // The library's limit for one run of a tool, as set or built in.
            return show(*library.iptablesPath, *library.ip6tablesPath, *library.dataInterfaces,
                        *library.replaceTimeLimitMs > 0 ? *library.replaceTimeLimitMs : kDefaultTimeLimitMs);
        case zuvctl::Command::Help:
        case zuvctl::Command::WriteList:
            break;
    }
    return kExitOk;
}
