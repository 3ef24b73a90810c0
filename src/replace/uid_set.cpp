#include "replace/uid_set.h"

#include <algorithm>

namespace zuv {

namespace {

constexpr uint64_t HIGHEST_UID = 4294967294u;  // 2^32 - 1 is the kernel's "no uid"
constexpr size_t MAX_DIGITS = 10;
constexpr size_t BAD_FIELD_LIMIT = 64;

// A field as it may appear in a log line: quote and backslash escaped so the
// line reads back unambiguously, every byte outside printable ASCII as \xNN.
// An escape is never cut in half.
std::string describe(const char* field, size_t length) {
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(field[i]);
        char piece[4];
        size_t pieceLength = 0;
        if (byte == '\\' || byte == '"') {
            piece[pieceLength++] = '\\';
            piece[pieceLength++] = static_cast<char>(byte);
        } else if (byte < 0x20 || byte > 0x7e) {
            piece[pieceLength++] = '\\';
            piece[pieceLength++] = 'x';
            piece[pieceLength++] = HEX[byte >> 4];
            piece[pieceLength++] = HEX[byte & 0xf];
        } else {
            piece[pieceLength++] = static_cast<char>(byte);
        }
        if (out.size() + pieceLength > BAD_FIELD_LIMIT) break;
        out.append(piece, pieceLength);
    }
    return out;
}

// Plain decimal only: the tool would read "010" as octal, "0x10" as hex, a
// name through the user database and "1-2" as a range.
bool parseUid(const char* field, size_t length, uint32_t* uid) {
    if (length == 0 || length > MAX_DIGITS) return false;
    if (field[0] == '0' && length > 1) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (field[i] < '0' || field[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(field[i] - '0');
    }
    if (value > HIGHEST_UID) return false;
    *uid = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

UidCheck checkUidList(const char* list) {
    UidCheck check;
    if (list == nullptr) {
        check.badField = "(null)";
        return check;
    }
    const char* field = list;
    for (;;) {
        // One pass over the text: strchr may read the whole rest of the list
        // for every field (sanitizers do), which is quadratic in its length.
        const char* end = field;
        while (*end != '\0' && *end != '|') ++end;
        const size_t length = static_cast<size_t>(end - field);
        if (length > 0) {
            uint32_t uid = 0;
            if (!parseUid(field, length, &uid)) {
                check.uids.clear();
                check.badField = describe(field, length);
                return check;
            }
            check.uids.push_back(uid);
        }
        if (*end == '\0') break;
        field = end + 1;
    }
    std::sort(check.uids.begin(), check.uids.end());
    check.uids.erase(std::unique(check.uids.begin(), check.uids.end()), check.uids.end());
    check.ok = true;
    return check;
}

std::vector<UidRange> mergeRanges(const std::vector<uint32_t>& ascendingUids) {
    std::vector<UidRange> ranges;
    for (uint32_t uid : ascendingUids) {
        if (!ranges.empty() && ranges.back().last + 1 == uid) {
            ranges.back().last = uid;
        } else {
            ranges.push_back({uid, uid});
        }
    }
    return ranges;
}

}  // namespace zuv
