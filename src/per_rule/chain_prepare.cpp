// DataCtl::prepare: a blacklist chain that exists, is empty and is jumped to
// from the end of OUTPUT, whatever state it was found in.
#include "firewall/rule_grammar.h"
#include "platform/system_log.h"
#include "zuv_data.h"

#include <string>

using zuv::LOG_ERROR;
using zuv::logLine;

// The chain is taken by value: that is the exported signature.
bool DataCtl::prepare(std::string chain) noexcept {  // NOLINT(performance-unnecessary-value-param)
    // Creating an existing chain and deleting a missing jump fail harmlessly,
    // so only the append and the flush decide the outcome.
    int res = runIptablesCmd(("-w -N " + chain).c_str(), IPT_V4);
    // Read by log parsers as it stands: error priority for progress is the contract.
    logLine(LOG_ERROR, "prepare add res: %d", res);

    res = runIptablesCmd(("-w " + zuv::hookLine(zuv::HookEdit::Delete, chain)).c_str(), IPT_V4);
    // Same contract as the line above: progress at error priority.
    logLine(LOG_ERROR, "prepare remove res: %d", res);

    res = runIptablesCmd(("-w " + zuv::hookLine(zuv::HookEdit::Append, chain)).c_str(), IPT_V4);
    if (res != 0) {
        logLine(LOG_ERROR, "prepare res: %d, -A output exit!", res);
        return false;
    }

    res = runIptablesCmd(("-w -F " + chain).c_str(), IPT_V4);
    if (res != 0) {
        logLine(LOG_ERROR, "prepare res: %d, -F blacklist exit!", res);
        return false;
    }
    return true;
}
