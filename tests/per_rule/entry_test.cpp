// The exported entry points, in a process of their own: the controller does
// not exist until the first initZuvDataCtl.
#include "launch_recorder.h"
#include "log_capture.h"
#include "zuv_data.h"

#include <gtest/gtest.h>

namespace {

using namespace zuv_test;

// One process sees both states in order, so the calls before initZuvDataCtl must stay first; once
// the controller exists, the zero results can't be observed again.
TEST(Entry, BlacklistsAnswerZeroUntilInitThenForward) {
    LaunchRecorder launcher;
    LogCapture log;

    char mms[] = "10001|10002";
    char data[] = "10001|10002";
    EXPECT_EQ(enableMms(mms), 0);
    EXPECT_EQ(enableData(data), 0);
    // The explicit length of 11 compares the whole buffer, including anything after a separator
    // overwritten by a NUL.
    EXPECT_EQ(std::string(mms, sizeof mms - 1), "10001|10002");
    EXPECT_EQ(std::string(data, sizeof data - 1), "10001|10002");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(launcher.runs().empty());

    DataCtl* first = initZuvDataCtl();
    DataCtl* second = initZuvDataCtl();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // The line is logged on both calls, though the second returns the same pointer.
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{info("DataCtl new obj "), info("DataCtl new obj ")}));

    log.clear();
    EXPECT_EQ(enableMms(nullptr), 0);
    EXPECT_EQ(log.lines(), (std::vector<LogEntry>{info("enableMms: start with "), error("enableMms NULL point exit!")}));
    EXPECT_EQ(enableMms(mms), 1);
    EXPECT_EQ(enableData(data), 1);
    // Four preparation runs per chain, plus 2 uids × 2 addresses and 2 uids × 8 interface
    // patterns: 28, so the null call ran nothing.
    EXPECT_EQ(launcher.runs().size(), 4u + 4u + 4u + 16u);
}

}  // namespace
