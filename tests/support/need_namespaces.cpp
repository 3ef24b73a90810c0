/*
 * Checks for effective root and for an executable IPv4 tool in the first two real backends.
 */
#include "need_namespaces.h"

#include "backends.h"

#include <unistd.h>

namespace zuv_test {

bool canUseNamespaces() {
    return geteuid() == 0 && access(realBackends()[0].ipv4.tool.c_str(), X_OK) == 0 &&
           access(realBackends()[1].ipv4.tool.c_str(), X_OK) == 0;
}

}  // namespace zuv_test
