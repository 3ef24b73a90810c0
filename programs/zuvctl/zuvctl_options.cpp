#include "zuvctl_options.h"

#include "firewall/interface_table.h"

#include <climits>
#include <cstring>

namespace zuvctl {

const char* usageText() {
    return "usage: zuvctl [--lib PATH] [--iptables PATH] [--ip6tables PATH] [--lock PATH] [--time-limit MS]\n"
           "              [--interfaces NAMES] COMMAND [UIDS | - | --file FILE]\n"
           "\n"
           "Drives libzuv_data.so as an embedding process does.\n"
           "\n"
           "commands:\n"
           "  replace-data UIDS  block the uids from mobile data, IPv4 and IPv6, in one commit per\n"
           "                     family, e.g. \"10001|10002\"; \"\" lifts every block (recommended)\n"
           "  replace-mms UIDS   block the uids from MMS (IPv4) in one commit, likewise\n"
           "  check-data UIDS    exit 0 if exactly these uids are blocked from mobile data as\n"
           "                     replace-data lays them, in both families, else 1 with the first\n"
           "                     difference in the library's log; changes nothing\n"
           "  check-mms UIDS     likewise for MMS (IPv4)\n"
           "  data UIDS          block the uids from mobile data, IPv4 only, one rule per run;\n"
           "                     the old block is lifted while it runs\n"
           "  mms UIDS           block the uids from MMS, likewise\n"
           "  write-list FILE [UIDS]  write the list (from standard input when UIDS is left out)\n"
           "                     to FILE for zuvkeeper, checked as the library checks a list;\n"
           "                     a temporary file in FILE's directory renamed over it, so that\n"
           "                     a reader finds the old list or the new one, whole\n"
           "  show               print which uids each chain blocks now, per family, read from\n"
           "                     the firewall; a chain that is neither layout the library lays\n"
           "                     is shown as altered, with the first rule that departs from it\n"
           "\n"
           "Every command that takes UIDS takes \"-\" instead to read the list from standard input, or\n"
           "\"--file FILE\" to read it from FILE: a list of any length the library accepts (one line; a\n"
           "newline at its end is not part of it).\n"
           "\n"
           "options:\n"
           "  --lib PATH        library to load (default: libzuv_data.so next to zuvctl,\n"
           "                    else the loader's search path)\n"
           "  --iptables PATH   IPv4 tool the library runs and show reads (default: its built-in path)\n"
           "  --ip6tables PATH  IPv6 tool, likewise\n"
           "  --lock PATH       lock file by which replace and check take turns with every other\n"
           "                    caller; its directory must be root's, readable and writable by no one else\n"
           "                    (default: the library's, /data/misc/zuv_data/replace.lock)\n"
           "  --time-limit MS   milliseconds the replace and check commands give one run of the\n"
           "                    save or restore tool, and show one listing (default: the library's,\n"
           "                    10000)\n"
           "  --interfaces NAMES  the mobile-data interfaces replace-data blocks and check-data\n"
           "                    and show expect, separated by commas, e.g. \"rmnet+,ccmni+,tun+\"\n"
           "                    (\"+\" at the end: any suffix); IPv4 adds each one's 464xlat\n"
           "                    tunnel, \"v4-\" + the name (default: the library's table)\n"
           "  --help            print this text\n"
           "\n"
           "exit status: 0 success, 1 the library or the firewall tool reported failure (check-*:\n"
           "the list is not in force; show: a family could not be read), 2 bad usage or the\n"
           "library could not be loaded.\n";
}

namespace {

// The value of a "--name VALUE" option, which must be present and not empty;
// what names the kind of value the option wants in the reason.
bool takeValue(int argc, const char* const argv[], int* index, const char* what, std::string* value,
               std::string* error) {
    // Moves *index onto the value, so that the ++i of the loop in parseOptions then steps past it.
    // The next word is taken whatever it looks like: "--lib --help" makes "--help" the path.
    const char* name = argv[*index];
    if (*index + 1 >= argc) {
        *error = std::string(name) + " needs " + what;
        return false;
    }
    *value = argv[++*index];
    if (value->empty()) {
        *error = std::string(name) + " needs " + what + ", not an empty text";
        return false;
    }
    return true;
}

// Plain decimal from 1 to INT_MAX: a sign, a space or a suffix would make the
// limit something other than what was typed.
bool readMilliseconds(const std::string& text, int* out) {
    // The bound is tested after each digit, so value is at most 2147483647 before it is multiplied
    // and cannot overflow a long long, however long the text. "2147483648" is refused at its last
    // digit; "007" gives 7.
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
        if (value > INT_MAX) {
            return false;
        }
    }
    // Zero is refused because in Options it stands for the library's built-in limit.
    if (value == 0) {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

// Names separated by commas, each checked as the library checks its table,
// so that a bad one is refused before the library is loaded.
bool readInterfaces(const std::string& text, std::vector<std::string>* names, std::string* error) {
    // Clearing makes a repeated --interfaces replace the earlier table rather than add to it.
    names->clear();
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        // For "rmnet+,ccmni+" the comma at 6 yields "rmnet+" and the next search starts at 7.
        // Empty pieces are kept, so "a,,b" gives three names, the middle one empty, for the table
        // check to judge.
        names->push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    // The table borrows the strings' storage, so names must stay unchanged until the check is
    // done. The closing null marks the end, since the check receives a pointer and no length.
    std::vector<const char*> table;
    for (const std::string& name : *names) table.push_back(name.c_str());
    table.push_back(nullptr);
    const zuv::InterfaceTableCheck check = zuv::checkInterfaceTable(table.data());
    if (!check.ok) *error = "--interfaces: " + check.fault;
    return check.ok;
}

struct UidCommand {
    const char* name;
    Command command;
};

// These commands share one argument form: UIDS, "-" or "--file FILE". show and write-list take
// other arguments and are handled before this table is searched.
constexpr UidCommand kUidCommands[] = {
    {"replace-data", Command::ReplaceData},
    {"replace-mms", Command::ReplaceMms},
    {"check-data", Command::CheckData},
    {"check-mms", Command::CheckMms},
    {"data", Command::Data},
    {"mms", Command::Mms},
};

}  // namespace

bool parseOptions(int argc, const char* const argv[], Options* options, std::string* error) {
    int i = 1;
    // Options count only before the command: the first word without a leading "--" ends the loop,
    // and a lone "-" is such a word. A repeated option keeps its last value.
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--help") == 0) {
            // Returns at once, so words after --help are not looked at, while a bad option before
            // it is still an error.
            options->command = Command::Help;
            return true;
        }
        if (strcmp(arg, "--time-limit") == 0) {
            const char* what = "a number of milliseconds from 1 to 2147483647";
            std::string text;
            if (!takeValue(argc, argv, &i, what, &text, error)) {
                return false;
            }
            if (!readMilliseconds(text, &options->timeLimitMs)) {
                *error = std::string(arg) + " needs " + what + ", not \"" + text + "\"";
                return false;
            }
            continue;
        }
        if (strcmp(arg, "--interfaces") == 0) {
            std::string text;
            if (!takeValue(argc, argv, &i, "interface names separated by commas", &text, error) ||
                !readInterfaces(text, &options->interfaces, error)) {
                return false;
            }
            continue;
        }
        // The remaining options each store a path and differ just in the field they fill; null
        // stands for an unknown name.
        std::string* target = strcmp(arg, "--lib") == 0         ? &options->library
                              : strcmp(arg, "--iptables") == 0  ? &options->iptables
                              : strcmp(arg, "--ip6tables") == 0 ? &options->ip6tables
                              : strcmp(arg, "--lock") == 0      ? &options->lockPath
                                                                : nullptr;
        if (target == nullptr) {
            *error = std::string("unknown option ") + arg + " (see --help)";
            return false;
        }
        if (!takeValue(argc, argv, &i, "a path", target, error)) {
            return false;
        }
    }
    if (i == argc) {
        *error = "no command given (see --help)";
        return false;
    }
    const char* name = argv[i++];
    // With i past the command, rest counts its arguments: for "zuvctl --lib L data 10001" argc is
    // 5, i is 4 and rest is 1.
    int rest = argc - i;
    if (strcmp(name, "show") == 0) {
        if (rest != 0) {
            *error = "show takes no argument";
            return false;
        }
        options->command = Command::Show;
        return true;
    }
    if (strcmp(name, "write-list") == 0) {
        if (rest != 1 && rest != 2) {
            *error = "write-list takes FILE and then UIDS, or FILE alone with the list on standard input";
            return false;
        }
        if (argv[i][0] == '\0') {
            *error = "write-list needs a file, not an empty text";
            return false;
        }
        // This branch reports the list's source through uidsFromInput and leaves uidSource alone.
        // With rest at 1 the || below stops before argv[i + 1], which lies past the last argument.
        // An empty UIDS counts as a given list, not as a request for standard input.
        options->command = Command::WriteList;
        options->file = argv[i];
        // "-" as for the other list commands: standard input.
        options->uidsFromInput = rest == 1 || strcmp(argv[i + 1], "-") == 0;
        if (!options->uidsFromInput) options->uids = argv[i + 1];
        return true;
    }
    for (const UidCommand& known : kUidCommands) {
        if (strcmp(name, known.name) != 0) {
            continue;
        }
        options->command = known.command;
        // An empty file name fails this test and falls to the count check below, which refuses the
        // two arguments.
        if (rest == 2 && strcmp(argv[i], "--file") == 0 && argv[i + 1][0] != '\0') {
            options->uidSource = UidSource::File;
            options->uids = argv[i + 1];
            return true;
        }
        if (rest != 1) {
            *error = std::string(name) +
                     " takes one UIDS argument, e.g. \"10001|10002\" or \"\", or - or --file FILE";
            return false;
        }
        options->uidSource = strcmp(argv[i], "-") == 0 ? UidSource::StandardInput : UidSource::Argument;
        // uids is empty for standard input as well as for a list given as "", so uidSource is what
        // tells them apart.
        options->uids = options->uidSource == UidSource::Argument ? argv[i] : "";
        return true;
    }
    *error = std::string("unknown command ") + name + " (see --help)";
    return false;
}

}  // namespace zuvctl
