// The tool runs that enableData makes, in the words of the library's rule
// grammar, so that a plain loop can make exactly the same runs.
#ifndef ZUV_BENCH_DATA_COMMANDS_H
#define ZUV_BENCH_DATA_COMMANDS_H

#include <string>
#include <vector>

namespace bench {

constexpr int FIRST_UID = 10000;

// "10000|10001|…" with count uids.
std::string uidList(int count);

// A list of argument vectors, each ready for exec (null-terminated) and
// built before any timing starts.
class CommandTable {
public:
    explicit CommandTable(std::vector<std::vector<std::string>> args);
    CommandTable(CommandTable&&) = default;
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    size_t size() const { return argv_.size(); }
    char* const* argv(size_t i) const { return argv_[i].data(); }

private:
    // Moving the outer vector leaves the strings where they are, so the
    // pointers in argv_ survive a move of the table.
    std::vector<std::vector<std::string>> args_;
    std::vector<std::vector<char*>> argv_;
};

// The 4 chain-preparing runs and 8 rules per uid of enableData, with tool
// as the first argument: 8 * uidCount + 4 entries.
CommandTable dataCommands(const std::string& tool, int uidCount);

}  // namespace bench

#endif
