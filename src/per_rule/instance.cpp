#include "per_rule/instance.h"

#include "platform/system_log.h"

#include <atomic>

namespace {

// DataCtl holds no data, so one static object serves every caller for the
// life of the library. It needs no allocation: nothing can fail between the
// first call and the published pointer, and no lock is held for a failure
// to leave taken.
DataCtl sController;
std::atomic<DataCtl*> sInstance{nullptr};

}  // namespace

DataCtl::DataCtl() noexcept {}

DataCtl* zuv::currentInstance() { return sInstance.load(std::memory_order_acquire); }

extern "C" DataCtl* initZuvDataCtl() noexcept {
    // Read by log parsers as it stands: logged on every call, not only the
    // one that creates the controller, and with its trailing space.
    zuv::logLine(zuv::LOG_INFO, "DataCtl new obj ");
    // Every caller stores the same address, so racing first calls agree.
    sInstance.store(&sController, std::memory_order_release);
    return &sController;
}
