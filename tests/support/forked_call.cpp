/*
 * Runs a function in a forked child and carries the strings it returns back through an anonymous
 * shared mapping. The parent maps the memory and marks it unanswered before it forks; the child
 * packs its result there and leaves with _exit. The parent waits, and unpacks only after exit
 * status 0; other endings become text in the answer. The two packing functions must keep to one
 * layout.
 */
#include "forked_call.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zuv_test {
namespace {

// 4 MiB, count and length words included.
constexpr size_t kAnswerBytes = 4 << 20;

// The shared page's layout: the number of values (UINT32_MAX: they did not
// fit), then each value as its length and its bytes.
bool pack(const std::vector<std::string>& values, char* out) {
    // The count's four bytes are skipped here and filled last. For {"ab", "c"}: length 2 at byte
    // 4, "ab" at 8, length 1 at 10, "c" at 14, 15 bytes in all. Lengths can fall on unaligned
    // offsets, hence memcpy.
    size_t at = sizeof(uint32_t);
    for (const std::string& value : values) {
        const uint32_t length = static_cast<uint32_t>(value.size());
        // Checked before anything of this value is written; on false the count word keeps what the
        // parent put there.
        if (at + sizeof length + value.size() > kAnswerBytes) return false;
        memcpy(out + at, &length, sizeof length);
        memcpy(out + at + sizeof length, value.data(), value.size());
        at += sizeof length + value.size();
    }
    const uint32_t count = static_cast<uint32_t>(values.size());
    memcpy(out, &count, sizeof count);
    return true;
}

// The count and lengths must be those of a pack that returned true: they are not compared with
// kAnswerBytes here.
std::vector<std::string> unpack(const char* in) {
    uint32_t count = 0;
    memcpy(&count, in, sizeof count);
    std::vector<std::string> values;
    size_t at = sizeof count;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        memcpy(&length, in + at, sizeof length);
        values.emplace_back(in + at + sizeof length, length);
        at += sizeof length + length;
    }
    return values;
}

std::string describeEnding(int status) {
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

ForkedAnswer runInForkedChild(const std::function<std::vector<std::string>()>& body) {
    ForkedAnswer answer;
    void* shared = mmap(nullptr, kAnswerBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        answer.ending = std::string("mmap: ") + strerror(errno);
        return answer;
    }
    char* page = static_cast<char*>(shared);
    const uint32_t none = UINT32_MAX;
    // Fresh anonymous memory is zero, which would read as an empty list, so the mark goes in
    // before the fork.
    memcpy(page, &none, sizeof none);
    const pid_t pid = fork();
    if (pid == 0) {
        const bool fits = pack(body(), page);
        // _exit skips the exit handlers, static destructors and stdio buffers the child inherited
        // from the test process. The parent reads 3 as an answer that did not fit.
        _exit(fits ? 0 : 3);
    }
    int status = 0;
    pid_t got = -1;
    if (pid > 0) {
        do {
            got = waitpid(pid, &status, 0);
        } while (got < 0 && errno == EINTR);
    }
    if (pid < 0 || got != pid) {
        answer.ending = std::string(pid < 0 ? "fork: " : "waitpid: ") + strerror(errno);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        answer.returned = true;
        answer.ending = "returned";
        // Copies the strings out, so they outlive the munmap below.
        answer.values = unpack(page);
    } else {
        answer.ending = WIFEXITED(status) && WEXITSTATUS(status) == 3 ? "answer too large for the shared page"
                                                                      : describeEnding(status);
    }
    munmap(shared, kAnswerBytes);
    return answer;
}

void closeDescriptorsFrom3() {
#ifdef SYS_close_range
    // A kernel without this call fails it, and the loop below does the work.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
    rlimit limit = {};
    // A failed query or a limit of 1048576 or more, RLIM_INFINITY included, gives 1048576, which
    // keeps the cast in range and the loop finite. A limit of 1024 closes 3 to 1023.
    const int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (1u << 20)
                         ? static_cast<int>(limit.rlim_cur)
                         : 1 << 20;
    for (int fd = 3; fd < last; ++fd) close(fd);
}

}  // namespace zuv_test
