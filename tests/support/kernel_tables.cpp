/*
 * Tries one read of the IPv4 filter table and judges reachability by the error alone.
 */
#include "kernel_tables.h"

#include "platform/kernel_table_socket.h"

#include <cerrno>

namespace zuv_test {

bool kernelTablesReachable() {
    const zuv::KernelTableSocket socket(zuv::TableFamily::Ipv4);
    zuv::KernelTableImage image;
    const int error = socket.openError() != 0 ? socket.openError() : socket.read("filter", &image);
    // Any other error, such as EPERM, still yields true, so the test runs instead of being
    // skipped.
    return error != ENOPROTOOPT && error != ENOSYS;
}

}  // namespace zuv_test
