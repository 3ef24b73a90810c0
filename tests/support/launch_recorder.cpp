#include "launch_recorder.h"

#include "launch_seam.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace zuv_test {
namespace {

// The seam takes a plain function, so what it records lives here; the
// recorder clears it at both ends of its life.
std::mutex gMutex;
std::vector<Argv> gRuns;
std::map<Argv, RunOutcome> gAnswers;
bool gActive = false;

zuv::LaunchResult recordRun(char* const argv[], const zuv::LaunchOptions& /*options*/) {
    Argv run;
    for (char* const* arg = argv; *arg != nullptr; ++arg) run.emplace_back(*arg);
    std::lock_guard<std::mutex> lock(gMutex);
    RunOutcome outcome = {true, 0};
    auto answer = gAnswers.find(run);
    if (answer != gAnswers.end()) outcome = answer->second;
    gRuns.push_back(run);
    zuv::LaunchResult result;
    result.started = outcome.started;
    result.status = zuv::WaitStatus(outcome.status);
    return result;
}

void clearRecord() {
    std::lock_guard<std::mutex> lock(gMutex);
    gRuns.clear();
    gAnswers.clear();
}

}  // namespace

LaunchRecorder::LaunchRecorder() {
    if (gActive) ADD_FAILURE() << "a LaunchRecorder is already in place";
    gActive = true;
    clearRecord();
    zuv::setLaunchForTesting(recordRun);
}

LaunchRecorder::~LaunchRecorder() {
    zuv::setLaunchForTesting(nullptr);
    clearRecord();
    gActive = false;
}

void LaunchRecorder::answer(const Argv& run, RunOutcome outcome) {
    std::lock_guard<std::mutex> lock(gMutex);
    gAnswers[run] = outcome;
}

std::vector<Argv> LaunchRecorder::runs() const {
    std::lock_guard<std::mutex> lock(gMutex);
    return gRuns;
}

}  // namespace zuv_test
