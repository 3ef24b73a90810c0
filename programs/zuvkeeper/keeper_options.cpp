/*
 * Turns the command line into an Options struct and holds the usage text. parseOptions takes the
 * arguments as pairs of name and value: a path goes through kPathOptions to its field, a number
 * through readNumber, which has readPositive check its digits and bound. The first bad argument
 * ends the parse with a reason in *error, while values stored before it stay in *options. An
 * option not given keeps the default it had in the struct, and of one given twice the last value
 * wins.
 */
#include "keeper_options.h"

#include <climits>
#include <cstring>

namespace zuvkeeper {

// The defaults quoted here for the list paths, the period, the writer uid and the watch repeat the
// initializers in Options, so the two have to be changed together.
const char* usageText() {
    return "usage: zuvkeeper [--data-list PATH] [--mms-list PATH] [--period-ms MS] [--writer-uid UID]\n"
           "                 [--iptables PATH] [--ip6tables PATH] [--lock PATH] [--time-limit MS]\n"
           "                 [--watch-ms MS]\n"
           "\n"
           "Keeps the two lists of its files in force: applies both at start, again as soon as\n"
           "either file changes, on SIGHUP, as soon as the kernel's filter tables change, and\n"
           "checks and repairs both every period. A file that cannot be trusted is refused and\n"
           "the last good list stays in force. SIGTERM ends it with the blocks left in force.\n"
           "\n"
           "options:\n"
           "  --data-list PATH  the mobile-data list (default /data/misc/zuv_data/lists/data.list)\n"
           "  --mms-list PATH   the MMS list (default /data/misc/zuv_data/lists/mms.list)\n"
           "  --period-ms MS    milliseconds between two checks (default 60000)\n"
           "  --writer-uid UID  the one uid besides root that may own the files (default 1000)\n"
           "  --iptables PATH   IPv4 tool the library runs (default: its built-in path)\n"
           "  --ip6tables PATH  IPv6 tool, likewise\n"
           "  --lock PATH       lock file of the library's replace turn; its directory must be root's,\n"
           "                    readable and writable by no one else (default /data/misc/zuv_data/replace.lock)\n"
           "  --time-limit MS   milliseconds the library gives one run of a tool (default 10000)\n"
           "  --watch-ms MS     milliseconds between two reads of the kernel's tables where the tools\n"
           "                    drive x_tables (default 100; nf_tables tells of each change itself)\n"
           "  --help            print this text\n";
}

namespace {

// Plain decimal from 1 to max.
bool readPositive(const char* text, long long max, long long* out) {
    long long value = 0;
    if (*text == '\0') return false;
    for (const char* c = text; *c != '\0'; ++c) {
        // Signs, spaces and suffixes are refused, so "+5" and "5s" both fail; leading zeros pass,
        // and "007" reads as 7.
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
        // Tested after each digit, so that value is never above max when it is multiplied again
        // and cannot overflow for the bounds used here. With max 2147483647, "2147483648" passes
        // at 214748364 and is refused at its last digit.
        if (value > max) return false;
    }
    // Zero cannot be given, which leaves 0 in timeLimitMs to mean that no limit was named.
    if (value == 0) return false;
    *out = value;
    return true;
}

struct PathOption {
    const char* name;
    // A pointer to member, so that one assignment in parseOptions serves every row of the table.
    std::string Options::*field;
    bool absolute;  // a list file: read by a daemon whose working directory says nothing
};

constexpr PathOption kPathOptions[] = {
    {"--data-list", &Options::dataList, true},
    {"--mms-list", &Options::mmsList, true},
    {"--iptables", &Options::iptables, false},
    {"--ip6tables", &Options::ip6tables, false},
    {"--lock", &Options::lockPath, false},
};

// The upper number is INT_MAX written out, and has to agree with the bound readNumber passes.
constexpr const char* kMilliseconds = " needs milliseconds from 1 to 2147483647";

// The value of the number option name; false with the reason when it is
// not one.
bool readNumber(const char* name, const char* value, Options* options, std::string* error) {
    long long parsed = 0;
    if (strcmp(name, "--writer-uid") == 0) {
        // uid 0 is root, which may own the files anyway; 4294967295 is no uid.
        if (!readPositive(value, 4294967294LL, &parsed)) {
            *error = std::string(name) + " needs a uid from 1 to 4294967294, not \"" + value + "\"";
            return false;
        }
        options->writerUid = static_cast<uid_t>(parsed);
        return true;
    }
    if (!readPositive(value, INT_MAX, &parsed)) {
        *error = std::string(name) + kMilliseconds + ", not \"" + value + "\"";
        return false;
    }
    // Whatever is not named here falls to timeLimitMs: a new millisecond option in isNumberOption
    // needs its own branch, or it would set the time limit.
    int* field = strcmp(name, "--period-ms") == 0 ? &options->periodMs
                 : strcmp(name, "--watch-ms") == 0  ? &options->watchMs
                                                    : &options->timeLimitMs;
    *field = static_cast<int>(parsed);
    return true;
}

bool isNumberOption(const char* name) {
    return strcmp(name, "--period-ms") == 0 || strcmp(name, "--time-limit") == 0 || strcmp(name, "--writer-uid") == 0 ||
           strcmp(name, "--watch-ms") == 0;
}

}  // namespace

bool parseOptions(int argc, const char* const argv[], Options* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const char* name = argv[i];
        if (strcmp(name, "--help") == 0) {
            // Arguments after --help are not looked at, so the caller has to test help before it
            // uses the rest.
            options->help = true;
            return true;
        }
        const PathOption* path = nullptr;
        for (const PathOption& known : kPathOptions) {
            if (strcmp(name, known.name) == 0) path = &known;
        }
        const bool number = isNumberOption(name);
        if (path == nullptr && !number) {
            *error = std::string("unknown argument ") + name + " (see --help)";
            return false;
        }
        // An empty value is refused like a missing one, so the empty tool and lock paths in
        // Options can only mean "not given".
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            *error = std::string(name) + (number ? " needs a number" : " needs a path");
            return false;
        }
        // Steps past the value, whatever it looks like: "--lock --help" stores "--help" as the
        // lock path.
        const char* value = argv[++i];
        if (number) {
            if (!readNumber(name, value, options, error)) return false;
            continue;
        }
        // Only the two list paths are held to this; a relative tool or lock path is stored as
        // given.
        if (path->absolute && value[0] != '/') {
            *error = std::string(name) + " needs an absolute path, not \"" + value + "\"";
            return false;
        }
        options->*(path->field) = value;
    }
    return true;
}

}  // namespace zuvkeeper
