// The real firewall tools this machine has, for parameterised tests.
#ifndef ZUV_TESTS_BACKENDS_H
#define ZUV_TESTS_BACKENDS_H

#include <ostream>
#include <vector>

namespace zuv_test {

struct Backend {
    const char* name;
    const char* path;
    const char* savePath;  // its -save tool, which reads without taking the lock
};

std::vector<Backend> realBackends();

inline void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.name; }

}  // namespace zuv_test

#endif
