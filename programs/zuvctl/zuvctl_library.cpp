/*
 * Picks the path of the data library and fills a Library with addresses looked up in it.
 * defaultLibraryPath supplies a path when the caller has none; loadLibrary opens a path and runs
 * findSymbol for one field after another, stopping at the first name that is missing. The filled
 * pointers lead into the loaded object, so they hold only while it stays open.
 */
#include "zuvctl_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace zuvctl {
namespace {

constexpr const char* kLibraryName = "libzuv_data.so";

// The statics are found by their mangled names rather than by linking, so
// that the copy set here is the one inside the object --lib chose.
constexpr const char* kIptablesPathSymbol = "_ZN7DataCtl13IPTABLES_PATHE";
constexpr const char* kIp6tablesPathSymbol = "_ZN7DataCtl14IP6TABLES_PATHE";
constexpr const char* kReplaceTimeLimitSymbol = "_ZN7DataCtl21REPLACE_TIME_LIMIT_MSE";
constexpr const char* kDataInterfacesSymbol = "_ZN7DataCtl23REPLACE_DATA_INTERFACESE";
constexpr const char* kReplaceLockPathSymbol = "_ZN7DataCtl17REPLACE_LOCK_PATHE";

// T is deduced from the field that out points to. dlsym knows no types, so a field declared
// differently from the exported symbol still compiles and goes wrong when it is used.
template <typename T>
bool findSymbol(void* handle, const char* name, T* out, std::string* error) {
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        *error = std::string("library has no symbol ") + name;
        return false;
    }
    *out = reinterpret_cast<T>(address);
    return true;
}

}  // namespace

std::string defaultLibraryPath() {
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        std::string dir(self, static_cast<size_t>(length));
        // "/data/bin/zuvctl" gives "/data/bin/" and the library name; the + 1 keeps the slash.
        std::string beside = dir.substr(0, dir.rfind('/') + 1) + kLibraryName;
        if (access(beside.c_str(), F_OK) == 0) {
            return beside;
        }
    }
    return kLibraryName;
}

bool loadLibrary(const std::string& path, Library* library, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason");
        return false;
    }
    // The && chain leaves *error naming the first missing symbol. Fields before it are already
    // set, so after a false return *library must not be used: its handle is closed below.
    bool found = findSymbol(handle, "initZuvDataCtl", &library->initZuvDataCtl, error) &&
                 findSymbol(handle, "enableMms", &library->enableMms, error) &&
                 findSymbol(handle, "enableData", &library->enableData, error) &&
                 findSymbol(handle, "replaceDataBlacklist", &library->replaceDataBlacklist, error) &&
                 findSymbol(handle, "replaceMmsBlacklist", &library->replaceMmsBlacklist, error) &&
                 findSymbol(handle, "checkDataBlacklist", &library->checkDataBlacklist, error) &&
                 findSymbol(handle, "checkMmsBlacklist", &library->checkMmsBlacklist, error) &&
                 findSymbol(handle, kIptablesPathSymbol, &library->iptablesPath, error) &&
                 findSymbol(handle, kIp6tablesPathSymbol, &library->ip6tablesPath, error) &&
                 findSymbol(handle, kReplaceTimeLimitSymbol, &library->replaceTimeLimitMs, error) &&
                 findSymbol(handle, kDataInterfacesSymbol, &library->dataInterfaces, error) &&
                 findSymbol(handle, kReplaceLockPathSymbol, &library->replaceLockPath, error);
    if (!found) {
        *error = path + ": " + *error;
        dlclose(handle);
    }
    return found;
}

}  // namespace zuvctl
