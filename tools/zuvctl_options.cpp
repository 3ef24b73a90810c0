/*
 * Turns zuvctl's command line into an Options value, or into a one-line reason when it cannot.
 * parseOptions reads leading "--" options first, taking their values through takeValue, and then
 * exactly one command with its arguments. It checks only the form of the line: uid lists and paths
 * are passed on as typed. On failure the fields set by earlier options stay set, so the result is
 * of use only when it returns true.
 */
#include "zuvctl_options.h"

#include <climits>
#include <cstring>

namespace zuvctl {

// A string literal, so the caller has nothing to free. The commands are written out by hand, apart
// from the tables and branches below that accept them; a change to one needs the same change here.
const char* usageText() {
    return "usage: zuvctl [--lib PATH] [--iptables PATH] [--ip6tables PATH] [--time-limit MS] COMMAND [UIDS]\n"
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
           "options:\n"
           "  --lib PATH        library to load (default: libzuv_data.so next to zuvctl,\n"
           "                    else the loader's search path)\n"
           "  --iptables PATH   IPv4 tool the library runs and show reads (default: its built-in path)\n"
           "  --ip6tables PATH  IPv6 tool, likewise\n"
           "  --time-limit MS   milliseconds the replace commands give one run of the save or\n"
           "                    restore tool (default: the library's, 10000)\n"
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
    const char* name = argv[*index];
    // The option was the last argument, so there is no value to read.
    if (*index + 1 >= argc) {
        *error = std::string(name) + " needs " + what;
        return false;
    }
    *value = argv[++*index];
    // The value is stored before this check, so a refused empty text has already replaced what
    // *value held. What follows the option is its value even when it looks like an option: "--lib
    // --help" names a library called "--help".
    if (value->empty()) {
        *error = std::string(name) + " needs " + what + ", not an empty text";
        return false;
    }
    return true;
}

// Plain decimal from 1 to INT_MAX: a sign, a space or a suffix would make the
// limit something other than what was typed.
bool readMilliseconds(const std::string& text, int* out) {
    // Wider than int, so the step past the limit can be computed before it is refused: the largest
    // value reached is 2147483647 * 10 + 9, far inside long long.
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
        // Checked after each digit, so a long run of digits stops early. "2147483648" stands at
        // 214748364 after nine digits and is refused at the tenth.
        if (value > INT_MAX) {
            return false;
        }
    }
    // Catches "0" and "000", and also an empty text, for which the loop never runs. Leading zeros
    // before another digit are accepted: "007" is 7.
    if (value == 0) {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

struct UidCommand {
    const char* name;
    Command command;
};

// The commands that take exactly one UIDS argument and differ only in the Command they set. Names
// are compared whole, so the order of rows does not matter, although "data" is also part of
// "check-data".
constexpr UidCommand kUidCommands[] = {
    {"replace-data", Command::ReplaceData},
    {"replace-mms", Command::ReplaceMms},
    {"check-data", Command::CheckData},
    {"check-mms", Command::CheckMms},
    {"data", Command::Data},
    {"mms", Command::Mms},
};

}  // namespace

// Expects the program's name in argv[0] and starts after it. *error is written only when the
// result is false.
bool parseOptions(int argc, const char* const argv[], Options* options, std::string* error) {
    int i = 1;
    // Stops at the first argument without a leading "--", which becomes the command; options after
    // it are not recognised, so "show --lib x" fails as show with two arguments. A repeated option
    // replaces its earlier value.
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--help") == 0) {
            // Returns at once, so nothing after --help is looked at, but a bad option before it
            // has already been refused.
            options->command = Command::Help;
            return true;
        }
        if (strcmp(arg, "--time-limit") == 0) {
            // The upper bound is INT_MAX written out, and has to agree with the check in
            // readMilliseconds.
            const char* what = "a number of milliseconds from 1 to 2147483647";
            std::string text;
            if (!takeValue(argc, argv, &i, what, &text, error)) {
                return false;
            }
            if (!readMilliseconds(text, &options->timeLimitMs)) {
                *error = std::string(arg) + " needs " + what + ", not \"" + text + "\"";
                return false;
            }
            // takeValue left i on the value, and the loop's own step moves past it.
            continue;
        }
        // The three path options differ only in the field they fill, so the name picks the field
        // and one call below reads the value.
        std::string* target = strcmp(arg, "--lib") == 0         ? &options->library
                              : strcmp(arg, "--iptables") == 0  ? &options->iptables
                              : strcmp(arg, "--ip6tables") == 0 ? &options->ip6tables
                                                                : nullptr;
        if (target == nullptr) {
            *error = std::string("unknown option ") + arg + " (see --help)";
            return false;
        }
        if (!takeValue(argc, argv, &i, "a path", target, error)) {
            return false;
        }
    }
    // The options used up every argument: "zuvctl --lib x" has argc 3 and leaves i at 3.
    if (i == argc) {
        *error = "no command given (see --help)";
        return false;
    }
    const char* name = argv[i++];
    // The number of arguments after the command: for "zuvctl data 10001" argc is 3 and i is now 2,
    // which gives 1.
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
        // Reading argv[i] is sound because rest is at least 1 here.
        if (argv[i][0] == '\0') {
            *error = "write-list needs a file, not an empty text";
            return false;
        }
        options->command = Command::WriteList;
        options->file = argv[i];
        // A list left out and a list given as "" are different requests: the first is to be read
        // from standard input, the second is an empty list, and both leave uids empty. This flag
        // alone tells them apart.
        options->uidsFromInput = rest == 1;
        if (rest == 2) options->uids = argv[i + 1];
        return true;
    }
    for (const UidCommand& known : kUidCommands) {
        if (strcmp(name, known.name) != 0) {
            continue;
        }
        // An empty argument still counts as one, so "data" with "" passes and means an empty list,
        // while "data" alone is refused.
        if (rest != 1) {
            *error = std::string(name) + " takes one UIDS argument, e.g. \"10001|10002\" or \"\"";
            return false;
        }
        options->command = known.command;
        options->uids = argv[i];
        return true;
    }
    *error = std::string("unknown command ") + name + " (see --help)";
    return false;
}

}  // namespace zuvctl
