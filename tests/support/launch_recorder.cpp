/*
 * Puts a plain function in the launcher's place, which copies each request into a global list and
 * makes up its result. The recorder's constructor installs it and the destructor takes it out. The
 * answers a test gives must be in place before the run they are meant for. Runs, answers and
 * readers share one mutex, and readers get copies.
 */
#include "launch_recorder.h"

#include "replace_texts.h"

#include "firewall/launch_seam.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace zuv_test {
namespace {

// The seam takes a plain function, so what it records lives here; the
// recorder clears it at both ends of its life.
std::mutex gMutex;
std::vector<RecordedRun> gRuns;
std::map<Argv, RunOutcome> gAnswers;
std::map<size_t, RunOutcome> gRunAnswers;
bool gActive = false;

zuv::LaunchResult recordRun(char* const argv[], const zuv::LaunchOptions& options) {
    RecordedRun run;
    // The vector ends at a null pointer; the strings are copied, so the record does not depend on
    // the caller's memory.
    for (char* const* arg = argv; *arg != nullptr; ++arg) run.argv.emplace_back(*arg);
    run.hasInput = options.input != nullptr;
    if (run.hasInput) run.input = *options.input;
    run.timeLimitMs = options.timeLimitMs;
    run.output = options.output;
    run.keptDescriptor = options.keptDescriptor;
    // Held over both the lookup and the push, so that a run's number matches its place in the
    // list.
    std::lock_guard<std::mutex> lock(gMutex);
    RunOutcome outcome = {true, 0};
    auto answer = gAnswers.find(run.argv);
    if (answer != gAnswers.end()) outcome = answer->second;
    // This run is not in the list yet, so its 1-based number is the size plus one: with two
    // recorded, it is run 3.
    auto runAnswer = gRunAnswers.find(gRuns.size() + 1);
    // Looked up second, so that it overrides an answer found by argument vector.
    if (runAnswer != gRunAnswers.end()) outcome = runAnswer->second;
    gRuns.push_back(run);
    // Appends, so text already in the caller's string stays.
    if (outcome.started && options.output == zuv::ChildOutput::Capture && options.captured != nullptr) {
        options.captured->append(outcome.output);
    }
    zuv::LaunchResult result;
    result.started = outcome.started;
    result.timedOut = outcome.started && outcome.timedOut;
    result.status = zuv::WaitStatus(outcome.status);
    return result;
}

// Takes gMutex itself, and the mutex is not recursive: callers must not hold it.
void clearRecord() {
    std::lock_guard<std::mutex> lock(gMutex);
    gRuns.clear();
    gAnswers.clear();
    gRunAnswers.clear();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const RecordedRun& run) {
    out << "{" << ::testing::PrintToString(run.argv) << ", ";
    if (run.hasInput) {
        out << "input " << ::testing::PrintToString(run.input);
    } else {
        out << "no input";
    }
    return out << ", limit " << run.timeLimitMs << " ms, "
               << (run.output == zuv::ChildOutput::Capture ? "captured" : "logged") << "}";
}

LaunchRecorder::LaunchRecorder() {
    // The failure does not stop the constructor, which goes on to clear the record of the recorder
    // in place.
    if (gActive) ADD_FAILURE() << "a LaunchRecorder is already in place";
    gActive = true;
    // Emptied before the seam is set, so that run numbers begin at 1.
    clearRecord();
    zuv::setLaunchForTesting(recordRun);
    settings_.dataInterfaces(kOneInterface);
}

LaunchRecorder::~LaunchRecorder() {
    // The seam goes first, so that a later run cannot land in the cleared record.
    zuv::setLaunchForTesting(nullptr);
    clearRecord();
    gActive = false;
}

void LaunchRecorder::answer(const Argv& run, RunOutcome outcome) {
    std::lock_guard<std::mutex> lock(gMutex);
    // A second answer for the same arguments replaces the first.
    gAnswers[run] = outcome;
}

void LaunchRecorder::answerRun(size_t run, RunOutcome outcome) {
    std::lock_guard<std::mutex> lock(gMutex);
    gRunAnswers[run] = outcome;
}

std::vector<Argv> LaunchRecorder::runs() const {
    std::lock_guard<std::mutex> lock(gMutex);
    std::vector<Argv> argvs;
    for (const RecordedRun& run : gRuns) argvs.push_back(run.argv);
    return argvs;
}

std::vector<RecordedRun> LaunchRecorder::recorded() const {
    std::lock_guard<std::mutex> lock(gMutex);
    return gRuns;
}

}  // namespace zuv_test
