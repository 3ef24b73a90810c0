/*
 * Supplies the sets of firewall tools that tests run against: two built in, more parsed from an
 * environment variable, and one made of symlinks to a single binary. The parsed list is built on
 * the first call to realBackends and kept for the life of the process; each entry passes through
 * split, familyTools and checkTools, and a bad one ends the process in refuse, so no caller
 * handles a parse error. The symlink set is separate from that list and is removed when its static
 * owner is destroyed at exit.
 */
#include "backends.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace zuv_test {

FamilyTools familyTools(const std::string& tool) { return {tool, tool + "-save", tool + "-restore"}; }

namespace {

const char* const kToolNames[] = {"iptables",  "iptables-save",  "iptables-restore",
                                  "ip6tables", "ip6tables-save", "ip6tables-restore"};

// The stand-in's links, in a directory of their own that goes when the
// process that made them ends. A child forked from that process ends with
// _exit or a signal, and leaves them to it.
class StandInLinks {
public:
    explicit StandInLinks(const std::string& toolBinary) : owner_(getpid()) {
        char pattern[] = "/tmp/zuv-socket-tools-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        made_ = pattern;
        for (const char* name : kToolNames) {
            if (symlink(toolBinary.c_str(), (made_ + "/" + name).c_str()) != 0) return;
        }
        // Set only once all the links exist, while made_ is set as soon as the directory does. If
        // the third symlink fails, dir() stays empty but the destructor still removes the two
        // links made and the directory; its unlink calls on the missing names fail harmlessly.
        dir_ = made_;
    }
    ~StandInLinks() {
        if (made_.empty() || getpid() != owner_) return;
        for (const char* name : kToolNames) unlink((made_ + "/" + name).c_str());
        rmdir(made_.c_str());
    }
    StandInLinks(const StandInLinks&) = delete;
    StandInLinks& operator=(const StandInLinks&) = delete;

    // Empty when a link could not be made.
    const std::string& dir() const { return dir_; }

private:
    pid_t owner_;
    std::string made_;
    std::string dir_;
};

}  // namespace

Backend socketLockStandIn(const std::string& toolBinary) {
    // Made on the first call, so a later call with another toolBinary still gets links to the
    // first one.
    static const StandInLinks links(toolBinary);
    const std::string& dir = links.dir();
    return {"socket", familyTools(dir + "/iptables"), familyTools(dir + "/ip6tables"), ToolLock::AbstractSocket};
}

namespace {

const char* const kVariable = "ZUV_TEST_BACKENDS";

[[noreturn]] void refuse(const std::string& entry, const std::string& why) {
    std::fprintf(stderr, "%s: entry \"%s\": %s\n", kVariable, entry.c_str(), why.c_str());
    std::exit(2);
}

// getline yields no last part after a trailing separator, so it is added by hand: "a:b:c:" gives
// four parts, the last empty. Empty text gives none.
std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, at);) parts.push_back(part);
    if (!text.empty() && text.back() == at) parts.push_back("");
    return parts;
}

bool isName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        // The cast matters: isalnum is undefined for a negative char other than EOF.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

void checkTools(const std::string& entry, const FamilyTools& tools) {
    if (tools.tool.empty() || tools.tool[0] != '/') refuse(entry, "\"" + tools.tool + "\" is not an absolute path");
    for (const std::string& path : {tools.tool, tools.save, tools.restore}) {
        if (access(path.c_str(), X_OK) != 0) refuse(entry, path + " is not an executable file");
    }
}

// The list in before holds the built-in backends as well as earlier entries, so an entry named
// "nft" is refused too. The field count is checked first because the indexing below relies on it.
Backend parsed(const std::string& entry, const std::vector<Backend>& before) {
    const std::vector<std::string> fields = split(entry, ':');
    if (fields.size() != 4) refuse(entry, "expected NAME:IPV4_TOOL:IPV6_TOOL:LOCK");
    Backend backend{fields[0], familyTools(fields[1]), familyTools(fields[2]), ToolLock::None};
    if (!isName(backend.name)) refuse(entry, "the name may hold only letters, digits and '_'");
    for (const Backend& other : before) {
        if (other.name == backend.name) refuse(entry, "the name " + backend.name + " is taken");
    }
    checkTools(entry, backend.ipv4);
    checkTools(entry, backend.ipv6);
    bool known = false;
    // Matching through lockWord keeps reading and printing to one spelling; a new ToolLock value
    // must be added to this list as well to be accepted.
    for (ToolLock lock : {ToolLock::File, ToolLock::AbstractSocket, ToolLock::None}) {
        if (fields[3] == lockWord(lock)) {
            backend.lock = lock;
            known = true;
        }
    }
    if (!known) refuse(entry, "the lock is one of flock, socket and none");
    return backend;
}

std::vector<Backend> loaded() {
    std::vector<Backend> backends = {
        {"legacy", familyTools("/usr/sbin/iptables-legacy"), familyTools("/usr/sbin/ip6tables-legacy"),
         ToolLock::File},
        {"nft", familyTools("/usr/sbin/iptables-nft"), familyTools("/usr/sbin/ip6tables-nft"), ToolLock::None},
    };
    const char* added = std::getenv(kVariable);
    if (added == nullptr || *added == '\0') return backends;
    for (const std::string& entry : split(added, ',')) backends.push_back(parsed(entry, backends));
    return backends;
}

}  // namespace

std::vector<Backend> realBackends() {
    // Later changes to the variable have no effect, and callers get their own copy.
    static const std::vector<Backend> backends = loaded();
    return backends;
}

// Relies on loaded() putting the legacy build first and appending added entries after it.
Backend legacyBackend() { return realBackends()[0]; }

const char* lockWord(ToolLock lock) {
    switch (lock) {
        case ToolLock::File: return "flock";
        case ToolLock::AbstractSocket: return "socket";
        case ToolLock::None: return "none";
    }
    return "?";
}

}  // namespace zuv_test
