#include "families.h"

#include "zuv_data.h"

#include <gtest/gtest.h>

namespace zuv_test {

Family ipv4Of(const Backend& backend) {
    return {"IPv4", backend.path, backend.savePath, "REJECT --reject-with icmp-port-unreachable"};
}

Family ipv6Of(const Backend& backend) {
    const std::string tool = std::string("/usr/sbin/ip6tables-") + backend.name;
    return {"IPv6", tool, tool + "-save", "REJECT --reject-with icmp6-port-unreachable"};
}

std::vector<Family> familiesOf(const Backend& backend) { return {ipv4Of(backend), ipv6Of(backend)}; }

UseBackend::UseBackend(const Backend& backend)
    : v4_(ipv4Of(backend).tool),
      v6_(ipv6Of(backend).tool),
      savedV4_(DataCtl::IPTABLES_PATH),
      savedV6_(DataCtl::IP6TABLES_PATH) {
    DataCtl::IPTABLES_PATH = v4_.c_str();
    DataCtl::IP6TABLES_PATH = v6_.c_str();
}

UseBackend::~UseBackend() {
    DataCtl::IPTABLES_PATH = savedV4_;
    DataCtl::IP6TABLES_PATH = savedV6_;
}

bool runTool(const std::string& tool, const Lines& args) {
    Lines argv = {tool, "-w"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramResult run = runProgram(argv);
    if (run.exitCode != 0) {
        std::string line;
        for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
        ADD_FAILURE() << line << " exited " << run.exitCode << ": " << run.output;
        return false;
    }
    return true;
}

Lines listingOf(const Family& family) { return listRules(family.tool); }

}  // namespace zuv_test
