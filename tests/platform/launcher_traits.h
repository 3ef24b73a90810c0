// What the launcher backend of this build can see, for the tests whose
// expectations depend on it.
#ifndef ZUV_TESTS_LAUNCHER_TRAITS_H
#define ZUV_TESTS_LAUNCHER_TRAITS_H

#include "launcher_backend.h"

namespace zuv_test {

// The test programs run under qemu user-mode emulation (a cross build).
constexpr bool kUnderEmulation = ZUV_UNDER_EMULATION;
constexpr bool kPosixSpawnBackend = ZUV_LAUNCHER_IS_POSIX_SPAWN;

// glibc's posix_spawn learns that the exec failed through memory it shares
// with the child. Under user-mode emulation the child is a plain fork, so that
// backend sees the failure only as the child's exit code 127; the vfork
// backend's error pipe works either way.
constexpr bool kExecFailureSeenAsExit127 = kPosixSpawnBackend && kUnderEmulation;

// The step a failed exec is reported as in the launcher's error line: the
// vfork backend's child says which step failed; posix_spawn cannot.
constexpr const char* kExecStep = kPosixSpawnBackend ? "spawn" : "exec";

}  // namespace zuv_test

#endif
