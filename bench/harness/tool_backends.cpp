#include "tool_backends.h"

#include "harness.h"
#include "reference_launchers.h"

#include <sys/wait.h>

namespace bench {

std::vector<ToolBackend> toolBackends() {
    std::vector<ToolBackend> backends;
    for (const zuv_test::Backend& backend : zuv_test::realBackends()) {
        if (backend.name == "legacy" || backend.name == "nft") {
            backends.push_back({"iptables-" + backend.name, backend.ipv4, backend.ipv6});
        }
    }
    return backends;
}

std::string savedFilterTable(const ToolFamily& family) {
    requirePrivateNetns();
    std::string path = family.save;
    std::string table = "-t";
    std::string filter = "filter";
    char* argv[] = {path.data(), table.data(), filter.data(), nullptr};
    int status = 0;
    std::string text = captureOutput(argv, &status);
    if (!(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        fail(family.save + " failed");
    }
    return text;
}

}  // namespace bench
