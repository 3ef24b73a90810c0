// zuvctl: drives libzuv_data.so from the command line, loading it with
// dlopen and calling it through its exported symbols exactly as an embedding
// process does. The library's own log lines go to standard error.
#include "zuvctl_library.h"
#include "zuvctl_options.h"
#include "zuvctl_show.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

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

int block(int (*enable)(char*), const char* what, const std::string& uids) {
    // The library splits the list in place, so it gets a writable copy.
    std::vector<char> buffer(uids.begin(), uids.end());
    buffer.push_back('\0');
    if (enable(buffer.data()) != 1) {
        complain(std::string(what) + " \"" + uids + "\" failed (the library's log above says why)");
        return kExitFailed;
    }
    return kExitOk;
}

int show(const char* tool) {
    std::string listing;
    std::string error;
    if (!zuvctl::listFilterTable(tool, &listing, &error)) {
        complain("show: " + error);
        return kExitFailed;
    }
    for (const std::string& line : zuvctl::summariseChains(listing)) {
        (void)printf("%s\n", line.c_str());
    }
    return finishOutput();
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
    library.initZuvDataCtl();

    switch (options.command) {
        case zuvctl::Command::Data:
            return block(library.enableData, "data", options.uids);
        case zuvctl::Command::Mms:
            return block(library.enableMms, "mms", options.uids);
        case zuvctl::Command::Show:
            return show(*library.iptablesPath);
        case zuvctl::Command::Help:
            break;
    }
    return kExitOk;
}
