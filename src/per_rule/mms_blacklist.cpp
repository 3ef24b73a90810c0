// enableMms: the uids whose packets to the MMS proxy addresses are dropped.
#include "firewall/tool_runner.h"
#include "firewall/rule_grammar.h"
#include "firewall/vocabulary.h"
#include "per_rule/instance.h"
#include "per_rule/uid_splitter.h"
#include "platform/system_log.h"
#include "zuv_data.h"

using zuv::LOG_ERROR;
using zuv::LOG_INFO;
using zuv::logLine;

namespace {

int appendMmsRule(const char* uid, const char* address) {
    zuv::RuleArgs rule = zuv::mmsRule(uid, address);
    return zuv::runToolArgs(DataCtl::IPT_V4, rule.data(), rule.size());
}

}  // namespace

int DataCtl::enableMms(char* uidList) noexcept {
    // Read by log parsers as it stands: the line ends after "with ", nothing follows.
    logLine(LOG_INFO, "%s: start with ", "enableMms");
    if (uidList == nullptr) {
        logLine(LOG_ERROR, "enableMms NULL point exit!");
        return 0;
    }
    if (!prepare(zuv::MMS_CHAIN)) {
        logLine(LOG_ERROR, "enableMms res: %d, prepare failed exit!", 0);
        return 0;
    }
    zuv::UidListSplitter uids(uidList);
    while (char* uid = uids.next()) {
        // Read by log parsers as it stands: error priority for progress is the contract.
        logLine(LOG_ERROR, "current uid is :%s", uid);
        int res = appendMmsRule(uid, zuv::MMS_ADDRESS_200);
        if (res != 0) {
            logLine(LOG_ERROR, "enableMms res: %d, 200 exit!", res);
            return 0;
        }
        res = appendMmsRule(uid, zuv::MMS_ADDRESS_172);
        if (res != 0) {
            logLine(LOG_ERROR, "enableMms res: %d, 172 exit!", res);
            return 0;
        }
    }
    return 1;
}

extern "C" int enableMms(char* uidList) noexcept {
    DataCtl* instance = zuv::currentInstance();
    return instance == nullptr ? 0 : instance->enableMms(uidList);
}
