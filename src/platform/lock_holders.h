// Who holds a lock, as /proc tells it: for the log line of a wait given up.
#ifndef ZUV_PLATFORM_LOCK_HOLDERS_H
#define ZUV_PLATFORM_LOCK_HOLDERS_H

#include <sys/types.h>

#include <string>

namespace zuv {

// "pid 812, uid 10001" for a live process; "pid 812" when its owner cannot
// be read.
std::string describeProcess(pid_t pid);

// The process holding a flock on the file open at fd, from /proc/locks; 0
// when none is listed.
pid_t flockHolder(int fd);

// The process holding the firewall tools' lock file, for the builds that
// flock one, looked for where they do: XTABLES_LOCKFILE (Debian's legacy
// build), /system/etc/xtables.lock (the device from API 26), then
// /run/xtables.lock. 0 when none is listed or there is no such file.
pid_t toolLockFileHolder();

// A process of this network namespace with a unix socket bound under the
// abstract name (from /proc/net/unix and /proc/*/fd); 0 when none is found.
// *hidden says, when 0 came back, that the name is bound but its holder was
// not looked for: under SELinux the descriptors of another domain's process
// are read only with rules per domain and sys_ptrace, which a device's
// policy forbids, and each look would be a denial in the kernel's log.
pid_t abstractSocketHolder(const char* name, bool* hidden);

// Whether the process's own SELinux context ("u:r:zuvkeeper:s0"), from its
// /proc/self/attr/current, says that SELinux confines it: another module's
// ("unconfined", "docker-default (enforce)") or none says nothing of it.
bool confinedBySelinux(const std::string& currentContext);

// Whether a unix socket of this network namespace is bound under the
// abstract name (from /proc/net/unix).
bool abstractSocketBound(const char* name);

}  // namespace zuv

#endif
