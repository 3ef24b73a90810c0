/*
 * Loads a shared object at run time, finds its functions and setting variables by symbol name, and
 * calls it through the stored pointers. Each call swaps in the caller's tool paths and puts the
 * old ones back afterwards, so calls on the same copy must not overlap.
 */
#include "library_copy.h"

#include "harness.h"
#include "library_settings.h"

#include <dlfcn.h>

namespace bench {
namespace {

// For symbols the benchmark cannot do without; the lock path is looked up with plain dlsym because
// it may be absent.
void* symbol(void* handle, const std::string& path, const char* name) {
    void* found = dlsym(handle, name);
    if (found == nullptr) {
        fail(path + ": no " + name);
    }
    return found;
}

}  // namespace

LibraryCopy::LibraryCopy(const std::string& path) {
    // A path, not a bare name: the loader tells the copy from the linked
    // library by file, although both carry the same soname.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (handle_ == nullptr) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* why = dlerror();
        fail("cannot load " + path + ": " + (why != nullptr ? why : "?"));
    }
    replaceData_ = reinterpret_cast<int (*)(const char*)>(symbol(handle_, path, "replaceDataBlacklist"));
    enableData_ = reinterpret_cast<int (*)(char*)>(symbol(handle_, path, "enableData"));
    reinterpret_cast<void* (*)()>(symbol(handle_, path, "initZuvDataCtl"))();
    // dlsym needs the mangled name of a static member, here DataCtl::IPTABLES_PATH. It returns the
    // address of the variable, hence a pointer to a const char*, through which the path can be
    // changed.
    tool4_ = static_cast<const char**>(symbol(handle_, path, "_ZN7DataCtl13IPTABLES_PATHE"));
    tool6_ = static_cast<const char**>(symbol(handle_, path, "_ZN7DataCtl14IP6TABLES_PATHE"));
    lockPath_ = static_cast<const char**>(dlsym(handle_, "_ZN7DataCtl17REPLACE_LOCK_PATHE"));
}

LibraryCopy::~LibraryCopy() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

int LibraryCopy::replaceData(const std::string& list, const std::string& tool4, const std::string& tool6) const {
    // The swapped-in pointers borrow from the caller's strings, so they must not stay in the copy
    // after the call.
    const char* builtIn4 = *tool4_;
    const char* builtIn6 = *tool6_;
    const char* builtInLock = lockPath_ != nullptr ? *lockPath_ : nullptr;
    *tool4_ = tool4.c_str();
    *tool6_ = tool6.c_str();
    if (lockPath_ != nullptr) *lockPath_ = zuv_test::privateLockPath().c_str();
    int answer = replaceData_(list.c_str());
    *tool4_ = builtIn4;
    *tool6_ = builtIn6;
    if (lockPath_ != nullptr) *lockPath_ = builtInLock;
    return answer;
}

int LibraryCopy::enableData(char* list, const std::string& tool4) const {
    const char* builtIn4 = *tool4_;
    *tool4_ = tool4.c_str();
    int answer = enableData_(list);
    *tool4_ = builtIn4;
    return answer;
}

}  // namespace bench
