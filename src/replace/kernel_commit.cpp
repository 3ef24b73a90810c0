#include "replace/kernel_commit.h"

#include "platform/kernel_table_socket.h"
#include "platform/lock_holders.h"
#include "replace/kernel_edit.h"
#include "replace/kernel_table.h"

#include <cerrno>
#include <vector>

namespace zuv {
namespace {

constexpr const char* kTable = "filter";
// The kernel refuses a table whose entry count changed since the read
// (EAGAIN): read and edit again, this many times in all.
constexpr int kReplaceAttempts = 3;
// The device tools' lock (API 24).
constexpr const char* kToolLockSocket = "xtables";

}  // namespace

std::string commitThroughKernel(DataCtl::IptIpVersion family, const std::string& text) {
    const TableFamily kind = family == DataCtl::IPT_V4 ? TableFamily::Ipv4 : TableFamily::Ipv6;
    KernelTableSocket socket(kind);
    if (socket.openError() != 0) return "no raw socket: " + describeErrno(socket.openError());
    for (int attempt = 1;; ++attempt) {
        KernelTableImage image;
        int error = socket.read(kTable, &image);
        if (error == EAGAIN && attempt < kReplaceAttempts) continue;
        if (error != 0) return "the kernel's table could not be read: " + describeErrno(error);
        KernelTable table;
        std::string fault;
        if (!parseKernelTable(image, kind, &table, &fault)) return "the kernel's table was not understood: " + fault;
        if (!applyRestoreText(text, &table, &fault)) return "the text does not apply to the kernel's table: " + fault;
        CompiledTable compiled;
        if (!compileKernelTable(table, &compiled, &fault)) return "the new table could not be laid: " + fault;
        std::vector<EntryCounters> replaced;
        error = socket.replace(kTable, compiled.replacement, &replaced);
        if (error == EAGAIN && attempt < kReplaceAttempts) continue;
        if (error != 0) return "the kernel refused the table: " + describeErrno(error);
        // The kernel starts every entry of a new table at zero: the rules
        // that stayed get their counts back, as the tools' commit gives them.
        std::vector<EntryCounters> kept(compiled.readIndexOf.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            const long from = compiled.readIndexOf[i];
            if (from >= 0 && static_cast<size_t>(from) < replaced.size()) kept[i] = replaced[static_cast<size_t>(from)];
        }
        socket.addCounters(kTable, kept);
        return std::string();
    }
}

CommitOutcome commitRestoreText(DataCtl::IptIpVersion family, const std::string& text, bool* lockHeld) {
    CommitOutcome outcome;
    outcome.tool = restoreNoFlush(family, text, !*lockHeld);
    if (outcome.tool.ok || !outcome.tool.lockHeld) return outcome;
    // Let go meanwhile: the tools can write again, and so they do.
    if (!abstractSocketBound(kToolLockSocket)) {
        outcome.tool = restoreNoFlush(family, text);
        if (outcome.tool.ok || !outcome.tool.lockHeld || !abstractSocketBound(kToolLockSocket)) return outcome;
    }
    *lockHeld = true;
    const std::string refused = commitThroughKernel(family, text);
    if (refused.empty()) {
        outcome.throughKernel = true;
    } else {
        outcome.tool.failure += "; through the kernel: " + refused;
    }
    return outcome;
}

}  // namespace zuv
