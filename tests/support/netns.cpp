/*
 * Gives firewall tests their network namespaces, child runs and rule listings. A namespace is held
 * by descriptor, a guard object moves the thread into it, and programs started meanwhile by that
 * thread run inside it. Failures go to GoogleTest as non-fatal ones, so callers must look at ok()
 * or the returned bool before they go on. The tool's lock file is passed on through the
 * environment, so it has to be set before the tool starts.
 */
#include "netns.h"

#include "child_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace zuv_test {
namespace {

std::string firstExisting(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
        if (access(path, X_OK) == 0) return path;
    }
    // Falls back to the first candidate, so that a failure message has a path to show.
    return *paths.begin();
}

const std::string& ipPath() {
    static const std::string path = firstExisting({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
    return path;
}

std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    // The space goes in only once there is text: {"ip", "link"} becomes "ip link". Arguments are
    // not quoted, so this is for messages, not for a shell.
    for (const std::string& arg : argv) text += (text.empty() ? "" : " ") + arg;
    return text;
}

}  // namespace

NetNamespace::NetNamespace() {
    // unshare moves only the calling thread, which then goes straight back.
    int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0) {
        ADD_FAILURE() << "open own namespace: " << strerror(errno);
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "unshare(CLONE_NEWNET): " << strerror(errno) << " (the firewall tests need root)";
        close(home);
        return;
    }
    // Opened while the thread is still in the new namespace, as the path follows the thread. If
    // this fails, fd_ stays -1 and ok() is false.
    fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (setns(home, CLONE_NEWNET) != 0) {
        // Staying in the new namespace would let later tests touch it unawares.
        perror("setns back to the starting namespace");
        abort();
    }
    close(home);
}

NetNamespace::~NetNamespace() {
    if (fd_ >= 0) close(fd_);
}

std::string NetNamespace::path() const {
    // Holds the process id rather than "self", so that it means the same in a child such as ip. It
    // is good only while fd_ is open.
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
}

InsideNamespace::InsideNamespace(const NetNamespace& ns) {
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    // The order matters: setns is tried only with both a way back and a namespace to enter.
    if (home_ < 0 || !ns.ok() || setns(ns.fd(), CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "entering a test namespace failed: " << strerror(errno);
        return;
    }
    entered_ = true;
}

InsideNamespace::~InsideNamespace() {
    // Goes back only if it went in. Failing to return ends the process, since whatever ran next
    // would be in the wrong namespace.
    if (entered_ && setns(home_, CLONE_NEWNET) != 0) {
        perror("setns back to the starting namespace");
        abort();
    }
    if (home_ >= 0) close(home_);
}

ProgramResult runProgram(const std::vector<std::string>& argv) {
    ChildResult run = runCapture(argv, ErrorOutput::WithOut);
    // A program that did not start gets -1, so a test for a non-zero exit code covers that case
    // too.
    return {run.started ? run.exitCode : -1, run.out};
}

bool ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ipPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramResult result = runProgram(argv);
    if (result.exitCode != 0) {
        ADD_FAILURE() << joined(argv) << " exited " << result.exitCode << ": " << result.output;
        return false;
    }
    return true;
}

bool ipIn(const NetNamespace& ns, const std::vector<std::string>& args) {
    // Stays in scope until ip has ended; without entry, ip does not run.
    InsideNamespace inside(ns);
    return inside.ok() && ip(args);
}

PrivateToolLock::PrivateToolLock() {
    char pattern[] = "/tmp/zuv-xtables-lock-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp: " << strerror(errno);
        return;
    }
    // Only the file's name is needed, which mkstemp has written over the X's; the tool opens the
    // file itself.
    close(fd);
    path_ = pattern;
    setenv("XTABLES_LOCKFILE", path_.c_str(), 1);
}

PrivateToolLock::~PrivateToolLock() {
    // Removes the variable outright; a value set before this object was made does not come back.
    unsetenv("XTABLES_LOCKFILE");
    if (!path_.empty()) unlink(path_.c_str());
}

bool canUseNamespaces() {
    return geteuid() == 0 && access(realBackends()[0].path, X_OK) == 0 && access(realBackends()[1].path, X_OK) == 0;
}

// The order counts for callers that index the list: 0 is legacy, 1 is nft.
std::vector<Backend> realBackends() {
    return {{"legacy", "/usr/sbin/iptables-legacy", "/usr/sbin/iptables-legacy-save"},
            {"nft", "/usr/sbin/iptables-nft", "/usr/sbin/iptables-nft-save"}};
}

std::vector<std::string> savedRules(const Backend& backend) {
    ProgramResult result = runProgram({backend.savePath});
    // Does not stop the function: after a failed run, what the tool printed is still returned as
    // lines.
    EXPECT_EQ(result.exitCode, 0) << backend.savePath << ": " << result.output;
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 matches only at the start of the line. The save tool's comment
        // lines carry the time, so they would make equal rule sets differ.
        if (line.rfind("#", 0) != 0) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> listRules(const std::string& tool, bool counters, const std::string& chain) {
    std::vector<std::string> argv = {tool, "-w", "-S"};
    // The chain is the optional argument of -S, so it must come right after it: -w -S INPUT -v. An
    // empty name lists all chains.
    if (!chain.empty()) argv.push_back(chain);
    if (counters) argv.push_back("-v");
    ProgramResult result = runProgram(argv);
    EXPECT_EQ(result.exitCode, 0) << joined(argv) << ": " << result.output;
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);) {
        // iptables-nft warns about tables of the other backend; not a rule.
        if (line.rfind("# ", 0) != 0) lines.push_back(line);
    }
    return lines;
}

}  // namespace zuv_test
