/*
 * Runs the ip tool as a child process, in the calling thread's current namespace or, for ipIn,
 * inside a given one.
 */
#include "ip_commands.h"

#include "run_program.h"
#include "support_failure.h"

#include <unistd.h>

#include <initializer_list>

namespace zuv_test {
namespace {

std::string firstExisting(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
        if (access(path, X_OK) == 0) return path;
    }
    // With no executable found the first path still comes back, so a failure report has a path to
    // name.
    return *paths.begin();
}

const std::string& ipPath() {
    static const std::string path = firstExisting({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
    return path;
}

}  // namespace

bool ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ipPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramResult result = runProgram(argv);
    if (result.exitCode != 0) {
        reportSupportFailure(joinedArgv(argv) + " exited " + std::to_string(result.exitCode) + ": " + result.output);
        return false;
    }
    return true;
}

bool ipIn(const NetNamespace& ns, const std::vector<std::string>& args) {
    // Lives until ip has returned, so the thread goes back only then. If entering failed, ip is
    // not run at all, and so cannot change the caller's own namespace.
    InsideNamespace inside(ns);
    return inside.ok() && ip(args);
}

}  // namespace zuv_test
