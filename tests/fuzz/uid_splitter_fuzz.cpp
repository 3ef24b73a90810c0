// Fuzz target for zuv::UidListSplitter. The input, cut at its first NUL, is
// a caller's uid list; every uid the splitter yields is checked against a
// plain reference split, and the buffer against the one change the splitter
// may make: a NUL over the separator that ends each uid it yielded.
#include "per_rule/uid_splitter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) abort();
}

// The non-empty pieces between "|" separators, with their offsets.
std::vector<std::pair<size_t, std::string>> referenceSplit(const std::string& list) {
    std::vector<std::pair<size_t, std::string>> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= list.size(); ++i) {
        if (i == list.size() || list[i] == '|') {
            if (i > start) pieces.emplace_back(start, list.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    // Exactly the list and its NUL, so that any read past the end is caught.
    std::vector<char> buffer(original.begin(), original.end());
    buffer.push_back('\0');
    char* const begin = buffer.data();
    char* const end = begin + original.size();

    std::vector<std::pair<size_t, std::string>> expected = referenceSplit(original);
    zuv::UidListSplitter splitter(begin);
    std::vector<bool> endsAUid(original.size() + 1, false);
    size_t taken = 0;
    while (char* uid = splitter.next()) {
        check(uid >= begin && uid < end);
        size_t length = strlen(uid);
        check(length > 0);
        check(memchr(uid, '|', length) == nullptr);
        check(taken < expected.size());
        check(static_cast<size_t>(uid - begin) == expected[taken].first);
        check(std::string(uid, length) == expected[taken].second);
        endsAUid[static_cast<size_t>(uid - begin) + length] = true;
        ++taken;
    }
    check(taken == expected.size());
    // A used-up splitter stays used up.
    check(splitter.next() == nullptr);

    for (size_t i = 0; i < original.size(); ++i) {
        check(buffer[i] == (endsAUid[i] ? '\0' : original[i]));
        if (endsAUid[i]) check(original[i] == '|');
    }
    check(buffer[original.size()] == '\0');
    return 0;
}
