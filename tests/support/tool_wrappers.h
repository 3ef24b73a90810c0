// A directory of firewall tools for one backend in which a test can put a
// shell script in place of one tool: a restore that commits and then hangs,
// one that pauses at a point the test opens, one that changes the table
// before it runs. The library finds "-save" and "-restore" next to the tool
// it is pointed at, so pointing it at this directory's "iptables" and
// "ip6tables" is all it takes.
#ifndef ZUV_TESTS_TOOL_WRAPPERS_H
#define ZUV_TESTS_TOOL_WRAPPERS_H

#include "backends.h"

#include <string>

namespace zuv_test {

class ToolDir {
public:
    // iptables, iptables-save, iptables-restore and the ip6tables three, each
    // a link to the backend's tool of its kind. A multi-call program goes by
    // the name it is started under, so a link in place of the tool serves.
    explicit ToolDir(const Backend& backend);
    // Lets on every script still waiting at a gate, then removes the tools.
    ~ToolDir();
    ToolDir(const ToolDir&) = delete;
    ToolDir& operator=(const ToolDir&) = delete;

    bool ok() const { return ok_; }
    const std::string& path() const { return dir_; }
    std::string v4() const { return dir_ + "/iptables"; }
    std::string v6() const { return dir_ + "/ip6tables"; }

    // Replaces the tool `name` ("iptables-restore", ...) by a /bin/sh script
    // of body. The script sees:
    //   $REAL       the backend's real tool of that name
    //   $IPTABLES   $IP6TABLES  the backend's real plain tools
    //   $DIR        this directory
    //   gate NAME   a function that tells the test it has reached NAME and
    //               waits until the test opens that gate (Gate below)
    //   once NAME   a function that succeeds the first time it is asked for
    //               NAME in this directory and fails after
    // It must write nothing: the library logs what a tool prints.
    void wrap(const std::string& name, const std::string& body);

private:
    // The backend's real tool that name stands in for.
    const std::string& realOf(const std::string& name) const;

    std::string dir_;
    FamilyTools v4Real_;
    FamilyTools v6Real_;
    bool ok_ = false;
};

// A point in a wrapper script (`gate NAME`) at which the script tells the
// test it has arrived and waits until the test lets it on. Two fifos in the
// tool directory; made before the script can run.
class Gate {
public:
    Gate(const ToolDir& dir, const std::string& name);
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Whether the script arrived within the time.
    bool waitReached(int timeoutMs);
    // Lets the waiting script on; false when none was waiting within the time.
    bool open(int timeoutMs = 60000);

private:
    std::string reached_;
    std::string go_;
    int reachedFd_ = -1;
};

}  // namespace zuv_test

#endif
