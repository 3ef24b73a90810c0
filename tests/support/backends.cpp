#include "backends.h"

namespace zuv_test {

std::vector<Backend> realBackends() {
    return {{"legacy", "/usr/sbin/iptables-legacy", "/usr/sbin/iptables-legacy-save"},
            {"nft", "/usr/sbin/iptables-nft", "/usr/sbin/iptables-nft-save"}};
}

}  // namespace zuv_test
