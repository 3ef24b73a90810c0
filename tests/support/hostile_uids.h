// Uid fields a caller should never send, shared by the tests of both paths:
// the one that hands each uid to the tool and the one that checks the list
// whole before anything runs.
#ifndef ZUV_TESTS_HOSTILE_UIDS_H
#define ZUV_TESTS_HOSTILE_UIDS_H

#include <ostream>
#include <string>
#include <vector>

namespace zuv_test {

struct HostileUid {
    const char* name;
    std::string uid;
    // What the real tool makes of it, as `iptables -S` shows it; "" when the
    // tool refuses it.
    std::string toolReadsAs;
};

inline void PrintTo(const HostileUid& c, std::ostream* out) { *out << c.name; }

inline const std::vector<HostileUid>& hostileUids() {
    static const std::vector<HostileUid> cases = {
        {"innerSpace", "10001 10002", ""},
        {"leadingSpace", " 10001", "10001"},
        {"trailingSpace", "10001 ", ""},
        {"singleQuote", "10001'", ""},
        {"doubleQuotes", "\"10001\"", ""},
        {"commandSubstitution", "$(id)", ""},
        {"backticks", "`reboot`", ""},
        {"semicolon", "10001;reboot", ""},
        {"andThen", "10001&&id", ""},
        {"redirect", ">/tmp/zuv-owned", ""},
        {"jumpAccept", "-j ACCEPT", ""},
        {"ruleAfterUid", "10001 -j ACCEPT", ""},
        {"leadingDash", "-10001", ""},
        {"flushOption", "--flush", ""},
        {"bang", "!", ""},
        {"negatedUid", "! 10001", ""},
        {"tab", "100\t01", ""},
        {"newline", "10001\n-F", ""},
        {"nonAscii", "\xc3\xa9\xff\xfe", ""},
        {"formatDirectives", "%s%n%d", ""},
        {"backslash", "10001\\", ""},
        {"glob", "*", ""},
        {"outOfRange", "4294967296", ""},
        {"emptyRange", "5-3", ""},
        // Taken as the tool parses a uid: ranges, user names, octal and hex.
        // The library passes uids unchanged, so the tool's reading is the one
        // that counts.
        {"range", "10001-10002", "10001-10002"},
        {"userName", "root", "0"},
        {"octal", "010", "8"},
        {"hex", "0x10", "16"},
    };
    return cases;
}

}  // namespace zuv_test

#endif
