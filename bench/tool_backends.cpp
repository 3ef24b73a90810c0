#include "tool_backends.h"

#include "harness.h"
#include "reference_launchers.h"
#include "zuv_data.h"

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

LibraryTools::LibraryTools(const ToolBackend& backend)
    : builtIn4_(DataCtl::IPTABLES_PATH), builtIn6_(DataCtl::IP6TABLES_PATH) {
    DataCtl::IPTABLES_PATH = backend.v4.tool.c_str();
    DataCtl::IP6TABLES_PATH = backend.v6.tool.c_str();
}

LibraryTools::~LibraryTools() {
    DataCtl::IPTABLES_PATH = builtIn4_;
    DataCtl::IP6TABLES_PATH = builtIn6_;
}

}  // namespace bench
