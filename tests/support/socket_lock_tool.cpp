// The device's firewall tools (iptables 1.4.20) as far as their lock goes,
// in front of Debian's legacy build (the same kernel interface; its own flock is the
// private XTABLES_LOCKFILE the tests and the benchmark set). Installed
// under the names the library runs (iptables, iptables-save,
// iptables-restore and the ip6tables ones, symlinks to this one program),
// it dispatches on its base name as the device's multi-call binary does:
//   - every tool but -save binds the abstract unix socket "xtables" first;
//   - without -w, a bound name ends it at once with exit 4 and
//     "Another app is currently holding the xtables lock. Perhaps you want
//     to use the -w option?" on stderr;
//   - with -w, it tries again once a second, without bound;
// then it runs the legacy tool of the same name with the same arguments, -w
// left out, keeping the socket for as long as the tool runs.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool bindLock() {
    // Not close-on-exec: the real tool holds it until it exits.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const char name[] = "xtables";
    memcpy(address.sun_path + 1, name, sizeof name - 1);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof name);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return true;
    close(fd);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string base = argv[0];
    base = base.substr(base.rfind('/') + 1);
    const bool six = base.rfind("ip6tables", 0) == 0;
    const std::string variant = base.substr(six ? 9 : 8);  // "", "-save" or "-restore"
    const std::string real = std::string("/usr/sbin/") + (six ? "ip6tables" : "iptables") + "-legacy" + variant;

    bool wait = false;
    std::vector<char*> args = {const_cast<char*>(real.c_str())};
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-w") == 0 || strcmp(argv[i], "--wait") == 0) {
            wait = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    args.push_back(nullptr);

    if (variant != "-save") {
        while (!bindLock()) {
            if (!wait) {
                fputs("Another app is currently holding the xtables lock. Perhaps you want to use the -w option?\n",
                      stderr);
                return 4;
            }
            sleep(1);
        }
    }
    execv(real.c_str(), args.data());
    perror(real.c_str());
    return 127;
}
