// Whether the process's own context says SELinux confines it: where it
// does, the holder of the tools' lock socket is not looked for in other
// processes' descriptors, which the policy would refuse and log each time.
#include "platform/lock_holders.h"

#include <gtest/gtest.h>

#include <string>

namespace zuv_test {
namespace {

TEST(ConfinedBySelinux, TellsAnSelinuxContextFromAnyOtherModulesWords) {
    const struct {
        const char* context;
        bool confined;
    } cases[] = {
        {"u:r:zuvkeeper:s0", true},
        {"u:r:su:s0", true},
        {"system_u:system_r:unconfined_t:s0-s0:c0.c1023", true},
        {"user_u:user_r:user_t", true},
        {"unconfined", false},
        {"docker-default (enforce)", false},
        {"/usr/bin/foo (complain)", false},
        {"", false},
        {"kernel", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zuv::confinedBySelinux(c.context), c.confined) << c.context;
}

}  // namespace
}  // namespace zuv_test
