// What a tool wrote before it ended reaches the log whole, however much of it
// the pipe still holds when the tool is reaped: its last lines are the ones
// that say why it failed. The child writes 20,000 lines into a pipe large
// enough for all of them and exits; the log sink holds the launch at the
// first line until the child has ended, so that everything after that line
// is still in the pipe when the launcher finds the child gone, on any number
// of cores and under any load.
#include "platform/process_launcher.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int kLines = 20000;

// Whether the process is a zombie, waiting for this one to reap it.
bool isZombie(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t afterName = line.rfind(") ");
    return afterName != std::string::npos && afterName + 2 < line.size() && line[afterName + 2] == 'Z';
}

// Keeps every line logged; at the child's first line ("pid P") waits, up to
// ten seconds, until the child has ended.
class HoldingLog {
public:
    HoldingLog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.clear();
        }
        __android_log_set_logger(collect);
    }
    ~HoldingLog() { __android_log_set_logger(__android_log_stderr_logger); }
    HoldingLog(const HoldingLog&) = delete;
    HoldingLog& operator=(const HoldingLog&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    static void collect(const __android_logger_data* data, const char* message) {
        bool first;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            first = lines_.empty();
            lines_.push_back(std::to_string(data->priority) + ":" + message);
        }
        pid_t child = 0;
        if (first && std::sscanf(message, "pid %d", &child) == 1) {
            for (int waited = 0; waited < 1000 && !isZombie(child); ++waited) usleep(10000);
        }
    }

    static std::mutex mutex_;
    static std::vector<std::string> lines_;
};

std::mutex HoldingLog::mutex_;
std::vector<std::string> HoldingLog::lines_;

struct DrainCase {
    const char* name;
    zuv::ChildOutput output;  // Capture: stderr has a pipe of its own; Log: stdout and stderr share one
};

std::ostream& operator<<(std::ostream& out, const DrainCase& c) { return out << c.name; }

class ErrorDrain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(ErrorDrain, EveryLineWrittenBeforeTheEndIsLogged) {
    std::string path = ERROR_LINES_CHILD;
    std::string count = std::to_string(kLines);
    char* argv[] = {&path[0], &count[0], nullptr};
    std::string captured;
    zuv::LaunchOptions options;
    options.output = GetParam().output;
    options.captured = &captured;
    options.timeLimitMs = 30000;

    std::vector<std::string> lines;
    zuv::LaunchResult result;
    {
        HoldingLog log;
        result = zuv::launch(argv, options);
        lines = log.lines();
    }

    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    ASSERT_EQ(result.status.describe(), "exited with 0") << "90: the pipe could not be made large enough";
    EXPECT_EQ(captured, "");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].compare(0, 6, "4:pid "), 0) << lines[0];
    std::vector<std::string> expected = {lines[0]};
    char line[64];
    for (int i = 1; i <= kLines; ++i) {
        std::snprintf(line, sizeof line, "4:error line %05d of 20000", i);
        expected.push_back(line);
    }
    size_t same = 0;
    while (same < lines.size() && same < expected.size() && lines[same] == expected[same]) ++same;
    EXPECT_EQ(same, expected.size()) << "first difference at line " << same << ": "
                                     << (same < lines.size() ? lines[same] : "(none)") << ", expected "
                                     << (same < expected.size() ? expected[same] : "(none)");
    EXPECT_EQ(lines.size(), expected.size());
    EXPECT_EQ(lines.back(), "4:error line 20000 of 20000");
}

INSTANTIATE_TEST_SUITE_P(Outputs, ErrorDrain,
                         ::testing::Values(DrainCase{"errorsOfACapturedRun", zuv::ChildOutput::Capture},
                                           DrainCase{"loggedRun", zuv::ChildOutput::Log}),
                         [](const ::testing::TestParamInfo<DrainCase>& p) { return std::string(p.param.name); });

}  // namespace
