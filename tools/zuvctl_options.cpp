#include "zuvctl_options.h"

#include <cstring>

namespace zuvctl {

const char* usageText() {
    return "usage: zuvctl [--lib PATH] [--iptables PATH] [--ip6tables PATH] COMMAND [UIDS]\n"
           "\n"
           "Drives libzuv_data.so as an embedding process does.\n"
           "\n"
           "commands:\n"
           "  data UIDS   block the uids from mobile data, e.g. \"10001|10002\"; \"\" lifts every block\n"
           "  mms UIDS    block the uids from MMS, likewise\n"
           "  show        print which uids each chain blocks now, read from the firewall\n"
           "\n"
           "options:\n"
           "  --lib PATH        library to load (default: libzuv_data.so next to zuvctl,\n"
           "                    else the loader's search path)\n"
           "  --iptables PATH   IPv4 tool the library runs (default: its built-in path)\n"
           "  --ip6tables PATH  IPv6 tool the library runs\n"
           "  --help            print this text\n"
           "\n"
           "exit status: 0 success, 1 the library or the firewall tool reported failure,\n"
           "2 bad usage or the library could not be loaded.\n";
}

namespace {

// The value of a "--name VALUE" option, which must be present and not empty.
bool takeValue(int argc, const char* const argv[], int* index, std::string* value, std::string* error) {
    const char* name = argv[*index];
    if (*index + 1 >= argc) {
        *error = std::string(name) + " needs a path";
        return false;
    }
    *value = argv[++*index];
    if (value->empty()) {
        *error = std::string(name) + " needs a path, not an empty text";
        return false;
    }
    return true;
}

}  // namespace

bool parseOptions(int argc, const char* const argv[], Options* options, std::string* error) {
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--help") == 0) {
            options->command = Command::Help;
            return true;
        }
        std::string* target = strcmp(arg, "--lib") == 0         ? &options->library
                              : strcmp(arg, "--iptables") == 0  ? &options->iptables
                              : strcmp(arg, "--ip6tables") == 0 ? &options->ip6tables
                                                                : nullptr;
        if (target == nullptr) {
            *error = std::string("unknown option ") + arg + " (see --help)";
            return false;
        }
        if (!takeValue(argc, argv, &i, target, error)) {
            return false;
        }
    }
    if (i == argc) {
        *error = "no command given (see --help)";
        return false;
    }
    const char* name = argv[i++];
    int rest = argc - i;
    if (strcmp(name, "show") == 0) {
        if (rest != 0) {
            *error = "show takes no argument";
            return false;
        }
        options->command = Command::Show;
        return true;
    }
    bool data = strcmp(name, "data") == 0;
    if (!data && strcmp(name, "mms") != 0) {
        *error = std::string("unknown command ") + name + " (see --help)";
        return false;
    }
    if (rest != 1) {
        *error = std::string(name) + " takes one UIDS argument, e.g. \"10001|10002\" or \"\"";
        return false;
    }
    options->command = data ? Command::Data : Command::Mms;
    options->uids = argv[i];
    return true;
}

}  // namespace zuvctl
