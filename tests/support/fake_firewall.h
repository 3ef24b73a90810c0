// Points the library at the fake firewall tool for one test and reads back
// what the tool was asked to do. It sets the library's data interfaces to
// kOneInterface (replace_texts.h), so that the texts a test states stay short. The replace calls take turns under a lock
// name of the fake's own while it is in place.
#ifndef ZUV_TESTS_FAKE_FIREWALL_H
#define ZUV_TESTS_FAKE_FIREWALL_H

#include "library_settings.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace zuv_test {

using Argv = std::vector<std::string>;

class FakeFirewall {
public:
    FakeFirewall();
    ~FakeFirewall();
    FakeFirewall(const FakeFirewall&) = delete;
    FakeFirewall& operator=(const FakeFirewall&) = delete;

    // The lock file the replace and check calls take their turn on.
    const std::string& lockPath() const { return privateLockPath(); }

    // Paths the library now runs for IPv4 and IPv6.
    const std::string& v4() const { return v4_; }
    const std::string& v6() const { return v6_; }
    // The same fake under the names of the restore and save tools: the path
    // with "-restore" or "-save" appended. Runs as "-restore" read their
    // stdin whole (unless scripted "noread"); see inputs().
    std::string v4Restore() const { return v4_ + "-restore"; }
    std::string v4Save() const { return v4_ + "-save"; }
    std::string v6Restore() const { return v6_ + "-restore"; }
    std::string v6Save() const { return v6_ + "-save"; }

    // Replaces the script; see fake_iptables.cpp for its lines, written here
    // with the fields separated by tabs.
    void script(const std::vector<std::string>& lines);
    // Makes the tool for IPv6 live at a path of the given length.
    void useV6PathOfLength(size_t length);

    // Every run so far, in order; entry 0 of each is the path it ran as.
    std::vector<Argv> runs() const;
    // Parallel to runs(): the stdin each run read, "" for runs that read none.
    std::vector<std::string> inputs() const;
    // Grandchildren left by "linger" actions, in order; still running or not.
    // Those still running when the fake goes are killed.
    std::vector<pid_t> lingerers() const;

    // argv of one run of the IPv4 tool with the arguments split at spaces.
    Argv v4Run(const std::string& args) const;
    Argv v6Run(const std::string& args) const;

private:
    std::string record() const { return dir_ + "/record"; }

    std::string dir_;
    std::string v4_;
    std::string v6_;
    // Hands back the library's tools as they were when the fake goes.
    LibrarySettings settings_;
    // The replace calls' turn is this fake's own: test programs that run
    // side by side do not wait for each other.
};

// Splits at single spaces, keeping empty pieces.
Argv splitAtSpaces(const std::string& text);

}  // namespace zuv_test

#endif
