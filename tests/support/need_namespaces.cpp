#include "need_namespaces.h"

#include "backends.h"

#include <unistd.h>

namespace zuv_test {

bool canUseNamespaces() {
    return geteuid() == 0 && access(realBackends()[0].path, X_OK) == 0 && access(realBackends()[1].path, X_OK) == 0;
}

}  // namespace zuv_test
