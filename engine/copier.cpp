#include "engine/copier.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/archive_copy.h"
#include "engine/backup_sets.h"
#include "engine/copy_cancel.h"
#include "engine/copy_queue.h"
#include "engine/copy_queue_file.h"
#include "engine/supervisor.h"
#include "engine/thread_registry.h"
#include "engine/unreadable_files.h"
#include "foundation/app_log.h"
#include "foundation/global_defaults.h"
#include "foundation/version_records.h"
#include "foundation/text_format.h"
#include "foundation/watch_folders.h"

namespace {

std::atomic<bool> g_copierActive{false};

const std::string kCopierName(kCopierThreadName);

// Sleeps `ms` in short slices, pinging, and wakes as soon as the application
// stops. False when it stopped.
bool waitWhileRunning(uint32_t ms) {
    const int64_t end = steadyClockMs() + ms;
    while (isApplicationRunning()) {
        const int64_t left = end - steadyClockMs();
        if (left <= 0) return true;
        getThreadState(kCopierName, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 20)));
    }
    return false;
}

// Saves the changes to the version records when they have been quiet for
// the settle time (or at once when `now` is set).
void saveQuietVersionRecords(bool now) {
    const int64_t quietMs = steadyClockMs() - versionRecordsTouchedMs();
    if (!versionRecordsUnsaved() || isBackupSetFilling()) return;
    if (now || quietMs > int64_t(timings().settleMs.load())) saveVersionRecordChanges();
}

struct Batch {
    CopyQueueMap items;
    std::array<CopyWorkList, kCopyThreadCount> lists;
    std::vector<std::thread> threads;
    std::atomic<int>* cancel = nullptr;
    std::mutex endMutex;
    std::condition_variable threadEnded;

    bool anyBusy() const {
        return std::any_of(lists.begin(), lists.end(), [](const CopyWorkList& list) { return list.busy.load(); });
    }
    // Waits up to `ms` for the copy threads to end; the last one to end
    // wakes it, so the batch's records are saved as soon as it is copied.
    void waitForThreads(uint32_t ms) {
        std::unique_lock<std::mutex> lock(endMutex);
        threadEnded.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !anyBusy(); });
    }
    void noteThreadEnded() {
        { std::lock_guard<std::mutex> lock(endMutex); }
        threadEnded.notify_all();
    }
    void join() {
        for (std::thread& thread : threads) thread.join();
        threads.clear();
    }
    void clear() {
        join();
        items.clear();
        for (CopyWorkList& list : lists) list.items.clear();
        if (cancel) releaseBatchCancel(cancel);
        cancel = nullptr;
    }
};

// When a queued file falls due: once it has been quiet for the settle time,
// whatever other files do; one that keeps changing (a log) once it has
// waited one and a half settle times since the change that queued it.
int64_t dueTicks(const CopyQueueItem& item, int64_t settleTicks) {
    return std::min(item.changeTicks + settleTicks, item.queuedTicks + settleTicks * 3 / 2);
}

constexpr int64_t kNothingQueued = INT64_MAX;

// When the next batch is taken: as the first queued file falls due, or, while
// more fall due each within a tenth of the settle time after the one before,
// as the last of those does (at most a quarter of the settle time after the
// first), so that a burst lands in one batch without holding up a file that
// fell due beside a stream of others for long.
int64_t nextBatchTicks(int64_t settleTicks) {
    std::vector<int64_t> due;
    const int64_t now = currentTimeTicks();
    {
        std::lock_guard<std::mutex> lock(copyQueueMutex);
        due.reserve(copyQueue.size());
        for (auto& [source, item] : copyQueue) {
            // The clock set back: a file queued "later" would wait for it.
            if (item.queuedTicks > now + settleTicks) item.queuedTicks = now;
            due.push_back(dueTicks(item, settleTicks));
        }
    }
    if (due.empty()) return kNothingQueued;
    std::sort(due.begin(), due.end());
    int64_t last = due.front();
    for (const int64_t ticks : due) {
        if (ticks > last + settleTicks / 10 || ticks > due.front() + settleTicks / 4) break;
        last = ticks;
    }
    return last;
}

// The settle wait: until the next batch is due (a file changed meanwhile is
// looked at again). False when the application stopped.
bool waitForDueFiles() {
    const int64_t settleTicks = int64_t(timings().settleMs.load()) * 10000;
    for (int64_t at = nextBatchTicks(settleTicks); at != kNothingQueued; at = nextBatchTicks(settleTicks)) {
        const int64_t leftMs = (at - currentTimeTicks() + 9999) / 10000;
        if (leftMs <= 0) return true;
        if (!waitWhileRunning(static_cast<uint32_t>(std::min<int64_t>(leftMs, timings().pollMs.load()))))
            return false;
    }
    return true;
}

// Moves the files that are due out of the queue into the batch and deals
// them over the work lists. False when none is due.
bool takeBatch(Batch& batch) {
    const int64_t settleTicks = int64_t(timings().settleMs.load()) * 10000;
    const int64_t now = currentTimeTicks();
    {
        std::lock_guard<std::mutex> lock(copyQueueMutex);
        for (auto it = copyQueue.begin(); it != copyQueue.end();) {
            if (dueTicks(it->second, settleTicks) > now) {
                ++it;
                continue;
            }
            batch.items.insert(copyQueue.extract(it++));
        }
    }
    if (batch.items.empty()) return false;
    size_t n = 0;
    for (auto& [source, item] : batch.items) batch.lists[n++ % kCopyThreadCount].items.push_back(&item);
    return true;
}

void startCopyThreads(Batch& batch) {
    for (CopyWorkList& list : batch.lists) {
        list.cancel = batch.cancel;
        list.busy = true;
        batch.threads.emplace_back([&list, &batch] {
            copyFileToArchive(list);
            batch.noteThreadEnded();
        });
    }
}

// After the loop: the batch's unfinished items go back into the queue, and
// the queue is kept in "CopyQueue.dat" when the program stops.
void finishCopier(Batch& batch, bool stopping, int64_t startMs) {
    batch.join();
    // Copied items are done whatever happens next.
    std::erase_if(batch.items, [](const auto& entry) { return entry.second.state == kCopyStateCopied; });
    const bool allFinished =
        std::all_of(batch.items.begin(), batch.items.end(), [](const auto& entry) { return entry.second.finished; });
    if (steadyClockMs() - startMs > 2 * int64_t(timings().settleMs.load()) && allFinished) batch.items.clear();
    // A stop during the settle wait leaves the files in the queue, not the batch.
    const bool queueLeft = stopping && copyQueueCount() > 0;
    if (batch.items.empty() && !queueLeft) {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        for (auto& [key, entry] : watchFolderMap) entry.changesDetected = entry.givenUpCount = 0;
    } else {
        size_t remaining = 0;
        {
            std::lock_guard<std::mutex> lock(copyQueueMutex);
            for (auto& [source, item] : batch.items) copyQueue.try_emplace(source, std::move(item));
            remaining = copyQueue.size();
        }
        if (stopping) appendAppLogEntry(copyQueueShutdownText(remaining), 2, false);
    }
    batch.clear();
    reportNewUnreadablePaths();
    // Files queued after the last batch are kept as well.
    if (stopping) saveCopyQueue();
    saveQuietVersionRecords(true);
}

}  // namespace

void copierThread() {
    if (g_copierActive.exchange(true)) return;
    getThreadState(kCopierName, 1000, 10000);
    const int64_t startMs = steadyClockMs();
    loadCopyQueue();
    Batch batch;
    bool stopping = false;
    for (;;) {
        getThreadState(kCopierName, 0, 0);
        if (!isApplicationRunning()) {
            stopping = true;
            break;
        }
        if (batch.items.empty()) {
            if (copyQueueCount() == 0) break;
            // Taken before the settle wait: a cancel request made from now on
            // stops the batch.
            if (!batch.cancel) batch.cancel = acquireBatchCancel();
            if (!waitForDueFiles()) continue;
            // A stop withdrawn meanwhile ("continue") leaves the batch clear:
            // its files were still queued, so nothing queued them again.
            if (batch.cancel->load() != 0 && !isCancelRequested(CancelTask::Backup)) {
                releaseBatchCancel(batch.cancel);
                batch.cancel = acquireBatchCancel();
            }
            // Nothing due: a file changed again meanwhile, or left the queue.
            if (!takeBatch(batch)) continue;
            startCopyThreads(batch);
        }
        saveQuietVersionRecords(false);
        if (batch.anyBusy()) {
            batch.waitForThreads(timings().pollMs.load());
            continue;
        }
        batch.clear();
        reportNewUnreadablePaths();
    }
    finishCopier(batch, stopping, startMs);
    endSupervisedWorker(kCopierName, &g_copierActive);
}
