/*
 * Checks a null-terminated table of interface patterns and turns it into the list a layout tests.
 * A table has to pass checkInterfaceTable first, since interfacePatternsOf walks it with no null
 * test and no bound but the closing null. A pattern ending in "+" stands for the names that begin
 * with its stem, another pattern for itself alone.
 */
#include "firewall/interface_table.h"

#include <algorithm>

namespace zuv {
namespace {

// A lone "+" counts as well: its stem is empty, so it matches every name.
bool isWildcard(const std::string& pattern) { return !pattern.empty() && pattern.back() == '+'; }

// The part every matching name begins with.
std::string stemOf(const std::string& pattern) {
    return isWildcard(pattern) ? pattern.substr(0, pattern.size() - 1) : pattern;
}

bool beginsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Every name that matches `inner` matches `outer`.
bool covers(const std::string& outer, const std::string& inner) {
    if (!isWildcard(outer)) return outer == inner;
    // Comparing stems is enough: "rmnet+" covers "rmnet_data+" and plain "rmnet", but not "rm+",
    // which also matches "rmx".
    return beginsWith(stemOf(inner), stemOf(outer));
}

}  // namespace

const char* interfaceNameFault(const std::string& name) {
    if (name.empty()) return "empty";
    // A closing "+" counts towards the 15 bytes.
    if (name.size() > MAX_INTERFACE_NAME) return "longer than 15 bytes";
    if (name == "." || name == "..") return "not a name the kernel takes";
    for (size_t i = 0; i < name.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and fall under the control
        // character test.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '+' && i + 1 < name.size()) return "\"+\" before its end";
        if (c <= ' ' || c == 0x7f) return "a space or control character";
        // The kernel refuses "/" and ":"; "!" would be read as the tool's
        // negation; quotes and the backslash as the restore tool's quoting.
        switch (c) {
            case '/': return "a \"/\"";
            case ':': return "a \":\"";
            case '!': return "a \"!\"";
            case '"':
            case '\'': return "a quote";
            case '\\': return "a backslash";
            default: break;
        }
    }
    return nullptr;
}

InterfaceTableCheck checkInterfaceTable(const char* const* table) {
    InterfaceTableCheck check;
    if (table == nullptr) {
        check.fault = "null interface table";
        return check;
    }
    if (table[0] == nullptr) {
        check.fault = "empty interface table";
        return check;
    }
    size_t count = 0;
    for (; table[count] != nullptr; ++count) {
        // Tested before the entry is used: 64 entries and then the null pass, while a 65th is
        // refused, so the walk reads no further than table[64].
        if (count == MAX_DATA_INTERFACES) {
            check.fault = "interface table of more than " + std::to_string(MAX_DATA_INTERFACES) + " entries";
            return check;
        }
        const std::string name = table[count];
        if (const char* fault = interfaceNameFault(name)) {
            check.fault = "interface entry " + std::to_string(count + 1) + " \"" + name + "\": " + fault;
            return check;
        }
    }
    check.ok = true;
    return check;
}

// Two patterns share a name only when one's stem begins the other's.
bool patternsOverlap(const std::string& a, const std::string& b) { return covers(a, b) || covers(b, a); }

std::vector<std::string> interfacePatternsOf(const char* const* table, bool withClatTunnels) {
    std::vector<std::string> patterns;
    for (const char* const* entry = table; *entry != nullptr; ++entry) {
        const std::string name = *entry;
        // Drops exact repeats only; "rmnet+" and "rmnet0" both stay, in table order.
        if (std::find(patterns.begin(), patterns.end(), name) == patterns.end()) patterns.push_back(name);
    }
    if (!withClatTunnels) return patterns;
    // Fixed before tunnels are appended to the same vector, so that the loop walks the table's own
    // entries. It goes by index because push_back may move the storage.
    const size_t entries = patterns.size();
    for (size_t i = 0; i < entries; ++i) {
        // clat does not stack: a tunnel gets no tunnel of its own.
        if (beginsWith(patterns[i], CLAT_TUNNEL_PREFIX)) continue;
        // The cut can take the wildcard with it: "abcdefghijklmn+" becomes "v4-abcdefghijkl", an
        // exact name.
        const std::string tunnel = (CLAT_TUNNEL_PREFIX + patterns[i]).substr(0, MAX_INTERFACE_NAME);
        // Looks at all table entries, later ones included, and at tunnels added so far. After
        // "rmnet+" has brought "v4-rmnet+", "rmnet0" adds nothing; in the opposite order both
        // tunnels are added.
        const bool covered = std::any_of(patterns.begin(), patterns.end(),
                                         [&tunnel](const std::string& pattern) { return covers(pattern, tunnel); });
        if (!covered) patterns.push_back(tunnel);
    }
    return patterns;
}

}  // namespace zuv
