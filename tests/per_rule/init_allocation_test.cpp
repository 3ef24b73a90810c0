// initZuvDataCtl while every allocation fails: the controller must come into
// being anyway, and a second call must not hang on anything the first left
// behind. The allocator of this program fails on request, so it is a program
// of its own; the first call happens in a forked child, where the controller
// does not exist yet.
#include "zuv_data.h"

#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> sFailAllocations{false};

}  // namespace

void* operator new(std::size_t size) {
    if (sFailAllocations.load()) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A logger that needs no memory: it counts the lines that are exactly the
// creation line, and the others.
int sCreationLines = 0;
int sOtherLines = 0;

void countLine(const __android_logger_data* data, const char* message) {
    bool creation = data->priority == 4 && std::strcmp(message, "DataCtl new obj ") == 0;
    ++(creation ? sCreationLines : sOtherLines);
}

// Exit codes of the child: what it saw.
enum : int { kAgreed = 0, kThrew = 1, kNull = 2, kTwoControllers = 3, kWrongLines = 4 };

int firstCallsWithoutMemory() {
    // A call that waits on a lock the first one kept would hang: end it.
    alarm(5);
    __android_log_set_logger(countLine);
    // liblog makes its default tag on its first line; later lines need no memory.
    __android_log_print(ANDROID_LOG_INFO, nullptr, "before");
    sOtherLines = 0;
    sFailAllocations = true;
    DataCtl* first = nullptr;
    DataCtl* second = nullptr;
    try {
        first = initZuvDataCtl();
        second = initZuvDataCtl();
    } catch (...) {
        sFailAllocations = false;
        initZuvDataCtl();
        return kThrew;
    }
    sFailAllocations = false;
    if (first == nullptr) return kNull;
    if (first != second) return kTwoControllers;
    return sCreationLines == 2 && sOtherLines == 0 ? kAgreed : kWrongLines;
}

TEST(InitWithoutMemory, FirstCallsSucceedAgreeAndLogEach) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(firstCallsWithoutMemory());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the child hung or crashed: signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kAgreed) << "1: threw, 2: null, 3: two controllers, 4: other log lines";
}

}  // namespace
