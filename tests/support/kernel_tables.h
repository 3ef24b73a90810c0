// Whether this process reaches the kernel's x_tables through a raw socket's
// options, and the macro that skips a test where it does not: qemu's user
// mode, which runs the ARM build's tests, implements none of them.
#ifndef ZUV_TESTS_KERNEL_TABLES_H
#define ZUV_TESTS_KERNEL_TABLES_H

namespace zuv_test {

// False when reading the filter table is refused as an unknown option, as
// an emulator refuses it; true when the kernel answers (in the calling
// thread's namespace).
bool kernelTablesReachable();

}  // namespace zuv_test

#define ZUV_NEED_KERNEL_TABLES()                                                                        \
    do {                                                                                                \
        if (!::zuv_test::kernelTablesReachable()) {                                                     \
            GTEST_SKIP() << "the kernel's table options are out of reach here (an emulator's user mode)"; \
        }                                                                                               \
    } while (0)

#endif
