#include "engine/copy_comparisons.h"

#include <deque>
#include <mutex>

#include "engine/backup_copy_hooks.h"
#include "engine/copy_progress.h"
#include "engine/engine_hooks.h"
#include "engine/supervisor.h"
#include "engine/thread_registry.h"
#include "foundation/version_records.h"
#include "platform/file_system.h"

namespace {

std::mutex g_comparisonMutex;
// The first is the one being compared; each stays until it is settled.
std::deque<CopyQueueItem> g_waiting;
bool g_comparing = false;

// Changed: back into the queue, with the copy's go-ahead, also for an item
// that a later change queued meanwhile.
void queueForCopy(CopyQueueItem item) {
    item.state = kCopyStateToCopy;
    item.comparedApart = 1;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(copyQueueMutex);
        first = copyQueue.empty();
        const auto [queued, inserted] = copyQueue.try_emplace(item.sourcePath, item);
        if (!inserted) queued->second.comparedApart = 1;
    }
    if (first) wakeSupervisor();
}

void compareWaitingFiles() {
    for (;;) {
        CopyQueueItem item;
        {
            std::lock_guard<std::mutex> lock(g_comparisonMutex);
            // A stop leaves the rest waiting: the saved queue holds them.
            if (g_waiting.empty() || !isApplicationRunning()) {
                g_comparing = false;
                return;
            }
            item = g_waiting.front();
        }
        if (const auto hook = engineHooks().comparisonStarting) hook(item.sourcePath);
        const FileComparison found = compareWithNewestVersion(item);
        // A stop ends the comparison within a block: the file stays waiting,
        // and the next start compares it again.
        if (found == FileComparison::Stopped) continue;
        if (found == FileComparison::Equal) {
            setFileProgress(item.sourcePath, 1.0);
            reportUnchangedFile(item.sourcePath);
        } else {
            queueForCopy(item);
        }
        std::lock_guard<std::mutex> lock(g_comparisonMutex);
        g_waiting.pop_front();
    }
}

}  // namespace

bool isLongComparison(const CopyQueueItem& item) {
    const std::wstring newest = newestArchivedVersion(item.sourcePath);
    FileStamp a, b;
    if (newest.empty() || !readFileStamp(item.sourcePath, a) || !readFileStamp(newest, b)) return false;
    if (a.size != b.size || a.size < kLongComparisonBytes) return false;
    return item.writeSeen || a.seconds != b.seconds || a.nanoseconds != b.nanoseconds;
}

FileComparison compareWithNewestVersion(const CopyQueueItem& item) {
    const std::wstring newest = newestArchivedVersion(item.sourcePath);
    if (newest.empty()) return FileComparison::Different;
    return compareFiles(item.sourcePath, newest, item.writeSeen, [] { return !isApplicationRunning(); });
}

void compareApart(const CopyQueueItem& item) {
    std::lock_guard<std::mutex> lock(g_comparisonMutex);
    g_waiting.push_back(item);
    startEngineThreadOnce(g_comparing, compareWaitingFiles);
}

std::vector<ChangedFile> filesAwaitingComparison() {
    std::vector<ChangedFile> files;
    std::lock_guard<std::mutex> lock(g_comparisonMutex);
    for (const CopyQueueItem& item : g_waiting) files.push_back({item.sourcePath, item.applicationName});
    return files;
}

void reportUnchangedFile(const std::wstring& sourcePath) {
    const BackupCopyHooks hooks = backupCopyHooks();
    if (hooks.recordCopyResult)
        hooks.recordCopyResult(sourcePath, newestArchivedVersion(sourcePath), kBackupResultCopied);
}
