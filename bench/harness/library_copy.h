// A second copy of the library, loaded by path beside the one the benchmark
// links: an older build, so that the same rounds can time both.
#ifndef ZUV_BENCH_LIBRARY_COPY_H
#define ZUV_BENCH_LIBRARY_COPY_H

#include <string>

namespace bench {

class LibraryCopy {
public:
    // Loads the shared object at path with its own symbols bound first
    // (RTLD_DEEPBIND), so that its tool paths are its own, not the linked
    // library's. Stops the benchmark when it cannot.
    explicit LibraryCopy(const std::string& path);
    ~LibraryCopy();
    LibraryCopy(const LibraryCopy&) = delete;
    LibraryCopy& operator=(const LibraryCopy&) = delete;

    // Its replaceDataBlacklist with these IPv4 and IPv6 tools, and, where
    // the copy takes its turns by a lock file, this process's own lock file
    // (privateLockPath()); its settings are put back before it returns.
    int replaceData(const std::string& list, const std::string& tool4, const std::string& tool6) const;

    // Its enableData over list (split in place, as the library does) with
    // this IPv4 tool, after its initZuvDataCtl; its tool path is put back.
    int enableData(char* list, const std::string& tool4) const;

private:
    void* handle_ = nullptr;
    int (*replaceData_)(const char*) = nullptr;
    int (*enableData_)(char*) = nullptr;
    const char** tool4_ = nullptr;
    const char** tool6_ = nullptr;
    // Null in a build older than the lock file.
    const char** lockPath_ = nullptr;
};

}  // namespace bench

#endif
