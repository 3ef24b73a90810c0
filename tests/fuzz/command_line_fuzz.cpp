// Fuzz target for zuv::splitCommandLine. The first input byte chooses the
// argument limit, the rest, cut at its first NUL, is the command line. The
// arguments must rebuild the line when joined by single spaces, hold no
// space, sit in order in the buffer, and the split must refuse (-1) exactly
// when the line holds more arguments than the limit; the buffer may change
// only where it held a space, and only to NUL.
#include "per_rule/command_line.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // 0 to 40 covers the runner's own limit of 30 and the edges around it.
    const int maxArgs = data[0] % 41;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::string original(text, strnlen(text, size - 1));
    std::vector<char> buffer(original.begin(), original.end());
    buffer.push_back('\0');
    // Exactly maxArgs slots, so that a write past them is caught.
    std::unique_ptr<char*[]> args(new char*[maxArgs > 0 ? maxArgs : 1]);

    int spaces = 0;
    for (char c : original) spaces += c == ' ';
    const int wanted = spaces + 1;

    int count = zuv::splitCommandLine(buffer.data(), args.get(), maxArgs);
    for (size_t i = 0; i < original.size(); ++i) {
        check(buffer[i] == original[i] || (original[i] == ' ' && buffer[i] == '\0'));
    }
    check(buffer[original.size()] == '\0');
    if (wanted > maxArgs) {
        check(count == -1);
        return 0;
    }
    check(count == wanted);

    std::string joined;
    const char* expectedStart = buffer.data();
    for (int i = 0; i < count; ++i) {
        check(args[i] == expectedStart);
        size_t length = strlen(args[i]);
        check(memchr(args[i], ' ', length) == nullptr);
        if (i > 0) joined += ' ';
        joined.append(args[i], length);
        expectedStart = args[i] + length + 1;
    }
    check(joined == original);
    // Every space ended an argument.
    check(memchr(buffer.data(), ' ', original.size()) == nullptr);
    return 0;
}
