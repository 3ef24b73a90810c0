// Fuzz target for the replace path's pure core. The first input byte picks
// the blacklist and the state before the commit; the rest, cut at its first
// NUL, is the caller's uid list. The uid check must agree with a plain
// reference reading of the list. When it accepts, the replace and put-back
// texts may hold only lines of the shapes below, end with "COMMIT\n", and
// the verdict rules must cover exactly the listed uids.
#include "firewall/interface_table.h"
#include "firewall/vocabulary.h"
#include "replace/layout.h"
#include "replace/restore_text.h"
#include "replace/saved_blacklist.h"
#include "replace/uid_set.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) abort();
}

// The reference: every non-empty field plain decimal, at most 4294967294.
bool referenceCheck(const std::string& list, std::set<uint32_t>* uids) {
    static const std::regex decimal("0|[1-9][0-9]{0,9}");
    size_t start = 0;
    for (size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != '|') continue;
        const std::string field = list.substr(start, i - start);
        start = i + 1;
        if (field.empty()) continue;
        if (!std::regex_match(field, decimal)) return false;
        const unsigned long long value = std::stoull(field);
        if (value > 4294967294ull) return false;
        uids->insert(static_cast<uint32_t>(value));
    }
    return true;
}

struct Shapes {
    std::regex top;
    std::regex interior;
    std::regex last;
    std::regex leaf;
    std::regex other;
};

Shapes shapesOf(zuv::BlacklistKind kind) {
    const std::string uid = "(0|[1-9][0-9]{0,9})";
    const std::string range = "(" + uid + "(-" + uid + ")?)";
    const std::string sub = "-[1-9][0-9]*";
    const bool data = kind == zuv::BlacklistKind::Data;
    const std::string chain = data ? "blacklist-data" : "blacklist-mms";
    // Data tests interfaces in the top chain and in the chains it dispatches
    // to on a shared prefix; some leave at once.
    const std::string entry = data ? "(" + sub + ")? -o [^ ]+" : " -d 10\\.0\\.0\\.(200|172)/32";
    const std::string dispatch = data ? "|-A " + chain + "(" + sub + ")? -o [^ ]+ (-g " + chain + sub + "|-j RETURN)" : "";
    return {std::regex("-A " + chain + entry + " -m owner --uid-owner " + range + " -g " + chain + "-1" + dispatch),
            std::regex("-A " + chain + sub + " -m owner --uid-owner " + range + " -g " + chain + sub),
            std::regex("-A " + chain + sub + " -g " + chain + sub),
            std::regex("-A " + chain + sub + " -m owner --uid-owner " + range + " -j " + (data ? "REJECT" : "DROP")),
            std::regex("\\*filter|COMMIT|:" + chain + "(" + sub + ")? - \\[0:0\\]|-[DC] OUTPUT -j " + chain +
                       "|-A OUTPUT -j " + chain + "|-I OUTPUT( [1-9][0-9]*)? -j " + chain + "|-[XF] " + chain + "(" +
                       sub + ")?|-A " + chain + "(" + sub + ")? .*")};
}

std::vector<std::string> linesOf(const std::string& text) {
    check(text.size() >= 7 && text.compare(text.size() - 7, 7, "COMMIT\n") == 0);
    check(text.compare(0, 8, "*filter\n") == 0);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The first and last uid of a leaf rule's range.
std::pair<uint64_t, uint64_t> leafRange(const std::string& line) {
    const size_t at = line.find("--uid-owner ") + 12;
    const std::string rangeText = line.substr(at, line.find(' ', at) - at);
    const size_t dash = rangeText.find('-');
    const uint64_t first = std::stoull(rangeText.substr(0, dash));
    return {first, dash == std::string::npos ? first : std::stoull(rangeText.substr(dash + 1))};
}

const zuv::SavedBlacklist& beforeOf(uint8_t choice, zuv::BlacklistKind kind) {
    static const zuv::SavedBlacklist fresh{};
    static const zuv::SavedBlacklist dataTwice{
        4,
        {1, 4},
        {"blacklist-data", "blacklist-data-1", "blacklist-data-77"},
        {"-A blacklist-data -o rmnet+ -m owner --uid-owner 1-9 -g blacklist-data-1",
         "-A blacklist-data-1 -m owner --uid-owner 1-9 -j REJECT --reject-with icmp-port-unreachable"}};
    static const zuv::SavedBlacklist mmsOnce{1, {1}, {"blacklist-mms", "blacklist-mms-3"}, {}};
    if (choice % 2 == 0) return fresh;
    return kind == zuv::BlacklistKind::Data ? dataTwice : mmsOnce;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const zuv::BlacklistKind kind = data[0] & 1 ? zuv::BlacklistKind::Mms : zuv::BlacklistKind::Data;
    const zuv::SavedBlacklist& before = beforeOf(static_cast<uint8_t>(data[0] >> 1), kind);
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::string list(text, strnlen(text, size - 1));

    const zuv::UidCheck uidCheck = zuv::checkUidList(list.c_str());
    std::set<uint32_t> expected;
    check(uidCheck.ok == referenceCheck(list, &expected));
    if (!uidCheck.ok) {
        check(uidCheck.uids.empty());
        check(!uidCheck.badField.empty() && uidCheck.badField.size() <= 64);
        for (char c : uidCheck.badField) check(c >= 0x20 && c <= 0x7e);
        return 0;
    }
    check(uidCheck.uids == std::vector<uint32_t>(expected.begin(), expected.end()));

    static const Shapes dataShapes = shapesOf(zuv::BlacklistKind::Data);
    static const Shapes mmsShapes = shapesOf(zuv::BlacklistKind::Mms);
    const Shapes& shapes = kind == zuv::BlacklistKind::Data ? dataShapes : mmsShapes;
    const zuv::Layout layout = zuv::layOut(kind, zuv::interfacePatternsOf(zuv::DEFAULT_DATA_INTERFACES, true), zuv::mergeRanges(uidCheck.uids));
    for (const zuv::LaidChain& chain : layout.chains) check(chain.name.size() <= zuv::MAX_CHAIN_NAME);

    std::set<uint64_t> covered;
    for (const std::string& line : linesOf(zuv::replaceText(layout, before))) {
        if (std::regex_match(line, shapes.leaf)) {
            const std::pair<uint64_t, uint64_t> range = leafRange(line);
            check(range.first <= range.second && range.second <= 4294967294ull);
            for (uint64_t uid = range.first; uid <= range.second; ++uid) check(covered.insert(uid).second);
            continue;
        }
        check(std::regex_match(line, shapes.top) || std::regex_match(line, shapes.interior) ||
              std::regex_match(line, shapes.last) ||
              (std::regex_match(line, shapes.other) && line.compare(0, 3, "-A ") != 0) ||
              line == std::string("-I OUTPUT -j ") + zuv::chainOf(kind));
    }
    check(covered == std::set<uint64_t>(expected.begin(), expected.end()));

    // Put-back gives back before's own rules verbatim; its other lines keep
    // to the shapes.
    for (const std::string& line : linesOf(zuv::putBackText(layout, before))) {
        check(std::regex_match(line, shapes.other));
    }
    return 0;
}
