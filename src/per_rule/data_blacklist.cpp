// enableData: the uids whose packets through mobile interfaces are rejected.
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

int DataCtl::enableData(char* uidList) noexcept {
    // Read by log parsers as it stands: the line ends after "with ", nothing follows.
    logLine(LOG_INFO, "%s: start with ", "enableData");
    if (uidList == nullptr) {
        logLine(LOG_ERROR, "enableData NULL point exit!");
        return 0;
    }
    if (!prepare(zuv::DATA_CHAIN)) {
        logLine(LOG_ERROR, "enableData res: %d, prepare failed exit!", 0);
        return 0;
    }
    zuv::UidListSplitter uids(uidList);
    while (char* uid = uids.next()) {
        // Read by log parsers as it stands: error priority for progress is the contract.
        logLine(LOG_ERROR, "current uid is :%s", uid);
        for (const std::string& pattern : DATA_CHANEL) {
            zuv::RuleArgs rule = zuv::dataRule(uid, pattern.c_str());
            int res = zuv::runToolArgs(IPT_V4, rule.data(), rule.size());
            if (res != 0) {
                logLine(LOG_ERROR, "enableData run cmd: %s, with res:%d",
                        zuv::joinArgs(rule.data(), rule.size()).c_str(), res);
                return 0;
            }
        }
    }
    return 1;
}

extern "C" int enableData(char* uidList) noexcept {
    DataCtl* instance = zuv::currentInstance();
    return instance == nullptr ? 0 : instance->enableData(uidList);
}
