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
    // Taking in files that fall due while the batch copies.
    std::mutex takeMutex;
    std::condition_variable taken;
    std::vector<CopyQueueItem*> pending;  // taken in, not on a list yet
    int waiting = 0;                      // copy threads waiting for files to fall due
    int ended = 0;                        // copy threads ended
    bool closed = false;                  // takes no more
    int64_t takenMs = 0;                  // when the batch was taken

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
        {
            std::lock_guard<std::mutex> lock(takeMutex);
            ++ended;
        }
        taken.notify_all();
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
        pending.clear();
        waiting = ended = 0;
        closed = false;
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

// When the next batch is taken: as the first queued file falls due. Files of
// the same burst falling due after it join the batch while it copies, so
// none waits for the others to fall due.
int64_t nextBatchTicks(int64_t settleTicks) {
    int64_t first = kNothingQueued;
    const int64_t now = currentTimeTicks();
    std::lock_guard<std::mutex> lock(copyQueueMutex);
    for (auto& [source, item] : copyQueue) {
        // The clock set back: a file queued "later" would wait for it.
        if (item.queuedTicks > now + settleTicks) item.queuedTicks = now;
        first = std::min(first, dueTicks(item, settleTicks));
    }
    return first;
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

// Moves the queued files that are due into the batch; the ones moved. A file
// the batch holds already stays queued for the next batch.
std::vector<CopyQueueItem*> takeDueFiles(Batch& batch) {
    const int64_t settleTicks = int64_t(timings().settleMs.load()) * 10000;
    const int64_t now = currentTimeTicks();
    std::vector<CopyQueueItem*> taken;
    std::lock_guard<std::mutex> lock(copyQueueMutex);
    for (auto it = copyQueue.begin(); it != copyQueue.end();) {
        if (dueTicks(it->second, settleTicks) > now || batch.items.count(it->first)) {
            ++it;
            continue;
        }
        taken.push_back(&batch.items.insert(copyQueue.extract(it++)).position->second);
    }
    return taken;
}

// Moves the files that are due out of the queue into the batch and deals
// them over the work lists. False when none is due.
bool takeBatch(Batch& batch) {
    const std::vector<CopyQueueItem*> taken = takeDueFiles(batch);
    if (taken.empty()) return false;
    batch.takenMs = steadyClockMs();
    for (size_t n = 0; n < taken.size(); ++n) batch.lists[n % kCopyThreadCount].items.push_back(taken[n]);
    return true;
}

// A copy thread whose list is done takes its share of the files that fell
// due since, waiting for them while another thread still copies. The batch
// takes no more once every thread waits, after one settle time (the next
// batch then starts at once, and a busy folder's batch ends), on a stop or
// a cancel. False when the thread ends.
bool takeMoreFiles(Batch& batch, CopyWorkList& list) {
    std::unique_lock<std::mutex> lock(batch.takeMutex);
    ++batch.waiting;
    for (;;) {
        const bool stop = !isApplicationRunning() || (batch.cancel && batch.cancel->load() != 0);
        if (stop || steadyClockMs() - batch.takenMs >= int64_t(timings().settleMs.load())) batch.closed = true;
        if (!batch.closed) {
            const std::vector<CopyQueueItem*> taken = takeDueFiles(batch);
            batch.pending.insert(batch.pending.end(), taken.begin(), taken.end());
        }
        if (!batch.pending.empty()) {
            // A share, so that the other threads take theirs at once.
            const size_t count = batch.pending.size();
            const auto share = static_cast<std::ptrdiff_t>((count + kCopyThreadCount - 1) / kCopyThreadCount);
            list.items.assign(batch.pending.begin(), batch.pending.begin() + share);
            batch.pending.erase(batch.pending.begin(), batch.pending.begin() + share);
            --batch.waiting;
            batch.taken.notify_all();
            return true;
        }
        if (batch.waiting + batch.ended == int(kCopyThreadCount)) batch.closed = true;
        if (batch.closed) {
            --batch.waiting;
            batch.taken.notify_all();
            return false;
        }
        batch.taken.wait_for(lock, std::chrono::milliseconds(timings().pollMs.load()));
    }
}

void startCopyThreads(Batch& batch) {
    for (CopyWorkList& list : batch.lists) {
        list.cancel = batch.cancel;
        list.takeMore = [&batch](CopyWorkList& own) { return takeMoreFiles(batch, own); };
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
        // The copy threads take files into the batch while it runs: whether
        // one runs is told by the threads, which only this thread touches.
        if (batch.threads.empty()) {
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
