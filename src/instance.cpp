/*
 * Creates the process-wide DataCtl on the first request and publishes it through an atomic
 * pointer, so later requests and lookups take no lock.
 */
#include "instance.h"

#include "platform/system_log.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<DataCtl*> sInstance{nullptr};
std::mutex sCreation;

}  // namespace

DataCtl::DataCtl() {}

DataCtl* zuv::currentInstance() { return sInstance.load(std::memory_order_acquire); }

extern "C" DataCtl* initZuvDataCtl() {
    zuv::logLine(zuv::LOG_INFO, "DataCtl new obj ");
    DataCtl* instance = sInstance.load(std::memory_order_acquire);
    if (instance != nullptr) {
        return instance;
    }
    std::lock_guard<std::mutex> lock(sCreation);
    // Looked at again under the lock: another thread may have created the object since the first
    // load.
    instance = sInstance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        // Lives as long as the process: callers may hold it past unload.
        instance = new DataCtl();
        sInstance.store(instance, std::memory_order_release);
    }
    return instance;
}
