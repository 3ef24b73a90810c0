// libzuv_data.so loaded at run time, reached only through its exported
// symbols, as an embedding process reaches it.
#ifndef ZUVCTL_LIBRARY_H
#define ZUVCTL_LIBRARY_H

#include <string>

class DataCtl;

namespace zuvctl {

struct Library {
    DataCtl* (*initZuvDataCtl)() = nullptr;
    int (*enableMms)(char*) = nullptr;
    int (*enableData)(char*) = nullptr;
    int (*replaceDataBlacklist)(const char*) = nullptr;
    int (*replaceMmsBlacklist)(const char*) = nullptr;
    int (*checkDataBlacklist)(const char*) = nullptr;
    int (*checkMmsBlacklist)(const char*) = nullptr;
    // DataCtl::IPTABLES_PATH and DataCtl::IP6TABLES_PATH inside the loaded
    // object: the very copies its runner reads.
    const char** iptablesPath = nullptr;
    const char** ip6tablesPath = nullptr;
    // DataCtl::REPLACE_TIME_LIMIT_MS inside the loaded object.
    int* replaceTimeLimitMs = nullptr;
    // DataCtl::REPLACE_DATA_INTERFACES inside the loaded object.
    const char* const** dataInterfaces = nullptr;
    // DataCtl::REPLACE_LOCK_PATH inside the loaded object.
    const char** replaceLockPath = nullptr;
};

// The library zuvctl loads when no --lib is given: libzuv_data.so in the
// directory of zuvctl's own binary if it is there, else the bare name, which
// the dynamic loader looks up on its search path.
std::string defaultLibraryPath();

// dlopens path and finds every symbol zuvctl uses. On failure returns false
// with a one-line reason in *error. The library stays loaded for the life of
// the process, as the controller it creates does.
bool loadLibrary(const std::string& path, Library* library, std::string* error);

}  // namespace zuvctl

#endif
