/*
 * Builds the argument vectors of the firewall runs as strings, with a parallel table of char
 * pointers into those strings for exec. dataCommands puts the runs that set up the chain ahead of
 * the rule runs, then hands all the strings over to a CommandTable.
 */
#include "data_commands.h"

#include "firewall/rule_grammar.h"
#include "firewall/vocabulary.h"

#include <utility>

namespace bench {
namespace {

const char* const CHAIN = zuv::DATA_CHAIN;

// The run that prepare makes to change the jump from OUTPUT.
std::vector<std::string> hookRun(const std::string& tool, zuv::HookEdit edit) {
    // With -w, iptables waits for the xtables lock instead of failing when another process holds
    // it.
    std::vector<std::string> run = {tool, "-w"};
    const zuv::HookArgs hook = zuv::hookArgs(edit, CHAIN);
    run.insert(run.end(), hook.begin(), hook.end());
    return run;
}

}  // namespace

// A count of 3 gives "10000|10001|10002"; zero gives an empty string.
std::string uidList(int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            list += '|';
        }
        list += std::to_string(FIRST_UID + i);
    }
    return list;
}

CommandTable::CommandTable(std::vector<std::vector<std::string>> args) : args_(std::move(args)) {
    // The pointers are taken from args_ after the move, so args_ must not be changed once argv_ is
    // filled.
    for (auto& entry : args_) {
        std::vector<char*> pointers;
        for (auto& arg : entry) {
            pointers.push_back(arg.data());
        }
        pointers.push_back(nullptr);
        argv_.push_back(std::move(pointers));
    }
}

CommandTable dataCommands(const std::string& tool, int uidCount) {
    // Deleting the jump before appending it keeps a repeated run from stacking a second one.
    std::vector<std::vector<std::string>> all = {
        {tool, "-w", "-N", CHAIN},
        hookRun(tool, zuv::HookEdit::Delete),
        hookRun(tool, zuv::HookEdit::Append),
        {tool, "-w", "-F", CHAIN},
    };
    for (int i = 0; i < uidCount; ++i) {
        std::string uid = std::to_string(FIRST_UID + i);
        for (const char* pattern : zuv::DATA_INTERFACE_PATTERNS) {
            zuv::RuleArgs rule = zuv::dataRule(uid.c_str(), pattern);
            std::vector<std::string> run = {tool};
            run.insert(run.end(), rule.begin(), rule.end());
            all.push_back(std::move(run));
        }
    }
    return CommandTable(std::move(all));
}

}  // namespace bench
