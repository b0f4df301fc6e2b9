#include "engine/archive_prepare.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/archive_changes.h"
#include "engine/backup_set_folders.h"
#include "engine/catch_up_scan.h"
#include "engine/change_watcher.h"
#include "engine/copier.h"
#include "engine/copy_queue.h"
#include "engine/engine_hooks.h"
#include "engine/thread_registry.h"
#include "foundation/app_config.h"
#include "foundation/app_log.h"
#include "foundation/archive_root.h"
#include "foundation/file_helpers.h"
#include "foundation/security.h"
#include "foundation/version_records.h"
#include "foundation/watch_folders.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/safe_folders.h"

namespace {

// Stores the archive folder in the entry; false when the folder is not listed.
bool storeArchiveFolder(const std::wstring& folderKey, const std::wstring& archiveFolder) {
    bool moved = false;
    {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        const auto it = watchFolderMap.find(folderKey);
        if (it == watchFolderMap.end()) return false;
        if (it->second.archivePath != archiveFolder) {
            it->second.archivePath = archiveFolder;
            configurationSaved = false;
            moved = true;
        }
        it->second.problemFlags &= ~kProblemArchiveMissing;
    }
    // The copies from now on go into the new archive, where the folder's
    // backup sets are kept and read from, never on into the old one.
    if (moved) forgetArchiveContext(folderKey);
    return true;
}

bool isListedFolder(const std::wstring& folderKey) {
    std::lock_guard<std::mutex> lock(watchFolderMutex);
    return watchFolderMap.count(folderKey) != 0;
}

// The check of a folder's copies takes this many records a pass: its cost a
// minute stays the same however long the history grows.
constexpr size_t kCheckedCopiesPerPass = 5000;
// Copies found missing in one pass are named one by one up to this many, the
// rest counted in one line.
constexpr size_t kMissingLinesPerPass = 20;

struct RecordedCopy {
    std::wstring source;
    std::wstring copy;
};

// Where each folder's check of its copies stands: the last copy it took.
std::mutex g_checkCursorMutex;
std::map<std::wstring, RecordedCopy> g_checkCursors;

// The next `limit` records of the folder's sources after its cursor, in map
// order, the present ones returned; the cursor moves past them, and back to
// the start once the folder's last record is taken.
std::vector<RecordedCopy> nextCopiesToCheck(const std::wstring& folderKey, size_t limit) {
    RecordedCopy cursor;
    {
        std::lock_guard<std::mutex> lock(g_checkCursorMutex);
        cursor = g_checkCursors[folderKey];
    }
    const std::wstring prefix = folderKey.ends_with(kPathSeparator) ? folderKey : folderKey + kPathSeparatorText;
    std::vector<RecordedCopy> slice;
    size_t taken = 0;
    bool ended = true;
    {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        auto source = versionRecordMap.lower_bound(cursor.source.empty() ? prefix : cursor.source);
        for (; source != versionRecordMap.end() && source->first.compare(0, prefix.size(), prefix) == 0; ++source) {
            const FileVersionMap& versions = source->second;
            auto version = source->first == cursor.source ? versions.upper_bound(cursor.copy) : versions.begin();
            for (; version != versions.end() && taken < limit; ++version, ++taken) {
                if (version->second.present) slice.push_back({source->first, version->first});
                cursor = {source->first, version->first};
            }
            if (taken == limit) {
                ended = false;
                break;
            }
        }
    }
    std::lock_guard<std::mutex> lock(g_checkCursorMutex);
    g_checkCursors[folderKey] = ended ? RecordedCopy{} : cursor;
    return slice;
}

// The folder's archive path when it is there to be checked.
bool presentArchivePath(const std::wstring& folderPath, std::wstring& archivePath) {
    {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        auto it = watchFolderMap.find(pathKey(folderPath));
        if (it == watchFolderMap.end()) it = watchFolderMap.find(withoutTrailingSeparators(pathKey(folderPath)));
        if (it == watchFolderMap.end() || (it->second.problemFlags & kProblemArchiveMissing)) return false;
        archivePath = withoutTrailingSeparators(it->second.archivePath);
    }
    return !archivePath.empty() && isExistingFolder(archivePath);
}

// A copy outside the folder's archive lies in an older one, whose drive may be
// away: it is missing only when its folder is there.
bool isCopyPlaceThere(const std::wstring& copy, const std::wstring& archivePath) {
    return pathIsInside(copy, archivePath) || isExistingFolder(parentFolder(copy));
}

// Marks the copies no longer present and keeps those it marked. Looked at
// again under the records' lock: a copy written meanwhile under the same name
// has been recorded before it could be taken for missing.
void markCopiesMissing(std::vector<RecordedCopy>& missing) {
    if (missing.empty()) return;
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    std::erase_if(missing, [](const RecordedCopy& copy) {
        const auto source = versionRecordMap.find(copy.source);
        if (source == versionRecordMap.end()) return true;
        const auto version = source->second.find(copy.copy);
        if (version == source->second.end() || !version->second.present || !isPathGone(copy.copy)) return true;
        version->second.present = false;
        noteVersionRecordChange(copy.source, copy.copy);  // the journal drops it
        return false;
    });
    if (!missing.empty()) ++versionRecordsGeneration;  // the views drop them
}

}  // namespace

std::wstring archiveFolderFor(const std::wstring& folderPath, const std::wstring& archivePath) {
    const std::wstring name = lastPathComponent(pathKey(folderPath));
    const std::wstring archive = withoutTrailingSeparators(archivePath);
    // An archive path that already names this folder's archive folder is kept
    // unless another watch folder archives there; two watch folders of the
    // same name never share one.
    const bool named = isArchiveFolderNameOf(lastPathComponent(pathKey(archive)), name);
    if (named && !archiveBelongsToOtherFolder(folderPath, archive)) return archive;
    const std::wstring base = named ? parentFolder(archive) : archive;
    return base.empty() ? L"" : uniqueArchiveFolder(folderPath, base);
}

void prepareArchiveThread(const std::wstring& folderPath, const std::wstring& archivePath) {
    const std::wstring folderKey = pathKey(folderPath);
    const std::wstring archiveFolder = archiveFolderFor(folderPath, archivePath);
    if (!isAbsolutePath(archiveFolder) || !isListedFolder(folderKey)) return;
    if (const std::wstring conflict = archiveLocationConflict(folderPath, archiveFolder); !conflict.empty()) {
        appendAppLogEntry(L"Archive path refused for " + folderPath + L": " + archiveFolder +
                              L" overlaps the watch folder " + conflict,
                          4, false);
        return;
    }
    // Another user's folder, or one others can write, holds nothing of ours:
    // nothing is archived, imported or indexed there.
    if (isForeignArchiveFolder(archivePath) || isForeignArchiveFolder(archiveFolder)) return;
    // An archive the program makes is its owner's only, as the data folder
    // is. It and the folders missing above it are made on the checked walk
    // from "/", each in the folder above it, never by their path.
    const FolderModeFor ownerOnly = [](const std::wstring&) { return programFolderMode(); };
    if (!openRootFolder(archiveFolder, nullptr, ownerOnly).isOpen() || !storeArchiveFolder(folderKey, archiveFolder))
        return;
    importBackupSets(folderPath);
    indexArchivedVersions(folderPath);
    // The files whose copy found the archive gone are archived now, and a
    // comparison with the archive that found it away runs.
    archiveChangedFile(takeFilesAwaitingArchive(folderKey));
    requestCatchUpOwedUntilArchiveIsBack(folderKey);
    // Every file is compared with the archive as at a start, once the watch
    // is open: a folder just added keeps each file as it was when the user
    // chose to protect it, before a change can replace it.
    compareFolderOnceWatched(folderKey);
    const EngineHooks hooks = engineHooks();
    if (hooks.startWatchFolderThreads) hooks.startWatchFolderThreads();
    if (!configurationSaved && hooks.saveAppConfiguration) startEngineThread([save = hooks.saveAppConfiguration] { save(); });
}

size_t checkArchiveInstances(const std::wstring& folderPath) {
    const std::wstring folderKey = withoutTrailingSeparators(pathKey(folderPath));
    std::wstring archivePath;
    // An archive that is away (a drive unplugged) has lost nothing.
    if (!presentArchivePath(folderPath, archivePath)) return 0;
    std::vector<RecordedCopy> missing;
    for (RecordedCopy& copy : nextCopiesToCheck(folderKey, kCheckedCopiesPerPass)) {
        if (isPathGone(copy.copy) && isCopyPlaceThere(copy.copy, archivePath)) missing.push_back(std::move(copy));
    }
    markCopiesMissing(missing);
    // Kept at once: after a kill the copies would be reported missing again.
    if (!missing.empty()) saveVersionRecordChanges();
    for (size_t i = 0; i < missing.size() && i < kMissingLinesPerPass; ++i)
        appendAppLogEntry(L"Archive instance missing for file: " + missing[i].copy, 4, false);
    if (missing.size() > kMissingLinesPerPass)
        appendAppLogEntry(L"Archive instances missing for " + std::to_wstring(missing.size() - kMissingLinesPerPass) +
                              L" more files of " + folderPath,
                          4, false);
    return missing.size();
}

void installArchiveHooks() {
    EngineHooks hooks = engineHooks();
    hooks.copierThread = copierThread;
    hooks.copyQueueCount = copyQueueCount;
    hooks.prepareArchiveThread = prepareArchiveThread;
    hooks.checkArchiveInstances = [](const std::wstring& folderPath) { checkArchiveInstances(folderPath); };
    hooks.requeueFilesAwaitingRoom = requeueFilesAwaitingRoom;
    setEngineHooks(hooks);
}
