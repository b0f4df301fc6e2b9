#include "engine/supervisor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_hooks.h"
#include "engine/storage_checker.h"
#include "engine/thread_registry.h"
#include "foundation/app_log.h"
#include "foundation/global_defaults.h"
#include "foundation/watch_folders.h"
#include "foundation/text_format.h"
#include "platform/text.h"

namespace {

constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kStallGapMs = 60000;

std::atomic<int64_t> g_previousPassTicks{0};
std::atomic<bool> g_saveRunning{false};

// The worker names whose thread was started and has not ended its work,
// each with the number of its start: a worker that stopped answering still
// has one, and a second beside it would only wait where the first one waits.
std::mutex g_workerThreadsMutex;
std::map<std::string, uint64_t> g_workerThreads;
uint64_t g_workerStarts = 0;

bool workerThreadLives(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_workerThreadsMutex);
    return g_workerThreads.count(name) != 0;
}

// Forgets the thread of that start only: a new one may run under the name.
void forgetWorkerThread(const std::string& name, uint64_t start) {
    std::lock_guard<std::mutex> lock(g_workerThreadsMutex);
    const auto found = g_workerThreads.find(name);
    if (found != g_workerThreads.end() && found->second == start) g_workerThreads.erase(found);
}

// Runs at the end of a worker's thread, however its body ends.
struct WorkerThreadEnd {
    std::string name;
    uint64_t start;
    ~WorkerThreadEnd() { forgetWorkerThread(name, start); }
};

void reportSilentWorker(const std::string& name, const ThreadStateEntry& entry) {
    appendAppLogEntry(utf8ToWide("Critical! - " + name + " does not answer (" + threadStateText(entry.state) +
                                 "); it is started again once its thread ends"),
                      8, false);
}

std::mutex g_wakeMutex;
std::condition_variable g_wake;
bool g_wakeAsked = false;

// Waits `ms`, or less when a wake is asked for (or was since the last pass).
void waitForNextPass(uint32_t ms) {
    std::unique_lock<std::mutex> lock(g_wakeMutex);
    g_wake.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_wakeAsked; });
    g_wakeAsked = false;
}

// What the restart rules need to know, read before the registry is locked.
struct WorkOutlook {
    bool hasWatchFolders = false;
    bool hasPendingChanges = false;
    bool copyQueueHasItems = false;
    bool applicationRunning = true;
};

WorkOutlook readWorkOutlook(const EngineHooks& hooks) {
    WorkOutlook outlook;
    {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        outlook.hasWatchFolders = !watchFolderMap.empty();
    }
    outlook.hasPendingChanges = hooks.hasPendingChanges && hooks.hasPendingChanges();
    outlook.copyQueueHasItems = hooks.copyQueueCount && hooks.copyQueueCount() > 0;
    outlook.applicationRunning = isApplicationRunning();
    return outlook;
}

// The body that restarts the named worker when it has work; empty otherwise.
std::function<void()> restartBody(const std::string& name, const WorkOutlook& work, const EngineHooks& hooks) {
    if (name == kStorageCheckerThreadName && work.hasWatchFolders) return storageCheckerThread;
    if (name == kMonitorUiThreadName) return hooks.monitorUIThread;
    if (name == kFileWatcherThreadName && work.hasWatchFolders && work.hasPendingChanges) return hooks.fileWatcherThread;
    if (name == kCopierThreadName && work.copyQueueHasItems) return hooks.copierThread;
    return {};
}

bool keepsSystemBusy(const std::string& name) {
    return name == kFileWatcherThreadName || name == kCopierThreadName || name == kBackupProcedureThreadName;
}

void rebuildWatcherWhenListChanged(const EngineHooks& hooks) {
    if (!hooks.isChangeWatcherRunning || !hooks.isChangeWatcherRunning()) return;
    if (hooks.hasPendingChanges && hooks.hasPendingChanges()) return;
    // Taken and cleared first: a change made during the rebuild asks for another.
    if (takeWatchListChanged() && hooks.startWatchFolderThreads) hooks.startWatchFolderThreads();
}

bool startBackgroundSave(const EngineHooks& hooks) {
    if (!hooks.saveAppConfiguration || g_saveRunning.exchange(true)) return false;
    startEngineThread([save = hooks.saveAppConfiguration] {
        save();
        g_saveRunning.store(false);
    });
    return true;
}

}  // namespace

SupervisorPass runSupervisorPass(int64_t nowTicks) {
    const int64_t previous = g_previousPassTicks.exchange(nowTicks);
    const bool stalled = previous != 0 && (nowTicks - previous) / kTicksPerMs > kStallGapMs;
    const EngineHooks hooks = engineHooks();
    const WorkOutlook work = readWorkOutlook(hooks);

    SupervisorPass pass;
    bool idle = !isAnyOperationInProgress();
    size_t live = 0;
    std::vector<std::pair<std::string, std::function<void()>>> starts;
    {
        std::lock_guard<std::mutex> lock(threadStateMutex);
        for (auto& [name, entry] : threadStateMap) {
            if (stalled) entry.lastPing = nowTicks, entry.pingCount = 0, entry.pingSumMs = 0;
            if (entry.state != kThreadStopped) {
                const bool wasRunning = entry.state == kThreadRunning;
                const int64_t silentMs = (nowTicks - entry.lastPing) / kTicksPerMs;
                if (wasRunning && silentMs > static_cast<int64_t>(entry.timeout)) {
                    entry.state = kThreadStopped;
                    if (workerThreadLives(name)) reportSilentWorker(name, entry);
                }
                if (wasRunning && keepsSystemBusy(name)) idle = false;
                // A worker held in Error or Paused has no thread to wait for.
                if (wasRunning) ++live;
            }
            if (entry.state == kThreadStopped && work.applicationRunning && entry.restartable &&
                !workerThreadLives(name)) {
                std::function<void()> body = restartBody(name, work, hooks);
                if (!body) continue;
                entry.state = kThreadRunning;
                entry.lastPing = entry.start = nowTicks;
                starts.emplace_back(name, std::move(body));
            }
        }
    }
    for (auto& [name, body] : starts) {
        startSupervisedWorker(name, std::move(body));
        sleepMs(timings().shortPollMs.load());
    }
    pass.restarted = static_cast<int>(starts.size());
    if (!work.applicationRunning && live == 0) {
        pass.keepRunning = false;
        return pass;
    }
    rebuildWatcherWhenListChanged(hooks);
    // No background save once shut-down began: the shut-down path saves itself.
    if (idle && work.applicationRunning && !configurationSaved.load()) pass.saveStarted = startBackgroundSave(hooks);
    return pass;
}

void resetSupervisorClock() {
    g_previousPassTicks.store(0);
    std::lock_guard<std::mutex> lock(g_wakeMutex);
    g_wakeAsked = false;
}

void startWorkerThreads() {
    while (true) {
        const SupervisorPass pass = runSupervisorPass(engineNowTicks());
        if (!pass.keepRunning) break;
        waitForNextPass(pass.saveStarted ? timings().idlePassMs.load() : timings().busyPassMs.load());
    }
}

void wakeSupervisor() {
    {
        std::lock_guard<std::mutex> lock(g_wakeMutex);
        g_wakeAsked = true;
    }
    g_wake.notify_one();
}

void endSupervisedWorker(const std::string& name, std::atomic<bool>* active) {
    const EngineHooks hooks = engineHooks();
    if (hooks.workerEnding) hooks.workerEnding(name);
    {
        std::lock_guard<std::mutex> lock(threadStateMutex);
        const auto found = threadStateMap.find(name);
        if (found != threadStateMap.end() && found->second.state != kThreadError) found->second.state = kThreadStopped;
        if (active) active->store(false);
        // This is the worker's last act: its thread only returns now, so the
        // wake below may start the next one at once.
        std::lock_guard<std::mutex> threads(g_workerThreadsMutex);
        g_workerThreads.erase(name);
    }
    const WorkOutlook work = readWorkOutlook(hooks);
    if (work.applicationRunning && restartBody(name, work, hooks)) wakeSupervisor();
}

bool startSupervisedWorker(const std::string& name, std::function<void()> body) {
    uint64_t start;
    {
        std::lock_guard<std::mutex> lock(g_workerThreadsMutex);
        start = ++g_workerStarts;
        if (!g_workerThreads.emplace(name, start).second) return false;
    }
    try {
        startEngineThread([name, start, body = std::move(body)] {
            WorkerThreadEnd end{name, start};
            body();
        });
    } catch (...) {
        forgetWorkerThread(name, start);
        throw;
    }
    return true;
}

void startEngine() {
    startEngineThread(startWorkerThreads);
    const EngineHooks hooks = engineHooks();
    if (hooks.monitorUIThread) startSupervisedWorker(std::string(kMonitorUiThreadName), hooks.monitorUIThread);
}
