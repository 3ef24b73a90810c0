#include "tool_backends.h"

#include "harness.h"
#include "reference_launchers.h"

#include <sys/wait.h>

namespace bench {

std::vector<ToolBackend> toolBackends() {
    return {{"iptables-legacy",
             {LEGACY_TOOL, "/usr/sbin/iptables-legacy-save", LEGACY_RESTORE},
             {"/usr/sbin/ip6tables-legacy", "/usr/sbin/ip6tables-legacy-save", "/usr/sbin/ip6tables-legacy-restore"}},
            {"iptables-nft",
             {NFT_TOOL, "/usr/sbin/iptables-nft-save", NFT_RESTORE},
             {"/usr/sbin/ip6tables-nft", "/usr/sbin/ip6tables-nft-save", "/usr/sbin/ip6tables-nft-restore"}}};
}

std::string savedFilterTable(const ToolFamily& family) {
    requirePrivateNetns();
    // An argument vector takes char*, so each word sits in a writable string that outlives the
    // run.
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
