#pragma once
// Watching one folder for changed files (inotify). A recursive watch follows
// every sub-folder, including sub-folders created or moved in after it
// started; files already inside such a new sub-folder are reported as added,
// so nothing written before its watch took hold is lost.
//
// One thread waits (`waitDirChanges`), any other thread may stop the watch
// (`stopDirWatch`), which wakes every waiting thread at once. Problems are
// handed back as text lines; the caller decides how to log them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Same values as the FILE_ACTION_* codes the change records were built on.
enum class DirChangeAction {
    Added = 1,
    Removed = 2,
    Modified = 3,
    RenamedOldName = 4,
    RenamedNewName = 5,
};

struct DirChange {
    DirChangeAction action = DirChangeAction::Modified;
    std::wstring path;      // watched folder, separator, name below it
    bool isFolder = false;  // the entry itself is a folder
};

struct DirChangeBatch {
    std::vector<DirChange> changes;
    // The kernel dropped events: files may have changed unseen, rescan.
    bool overflow = false;
    // The watched folder was removed or moved away; no more changes follow.
    bool folderGone = false;
    // One line per problem (overflow, a folder that cannot be watched, ...), for the log.
    std::vector<std::wstring> problems;
    // Sub-folders met that the user may not read, so not watched: the
    // program's own notice tells of them. When one becomes readable (its
    // mode changed) it is watched, and it and its content reported as added.
    std::vector<std::wstring> unreadableFolders;
    // Folders watched only now (retryUnwatchedFolders): what changed in them
    // before was not seen.
    std::vector<std::wstring> lateFolders;
};

enum class DirWaitResult {
    Reported,  // the batch holds changes, problems or flags
    TimedOut,
    Stopped,
};

struct DirWatch;
using DirWatchPtr = std::shared_ptr<DirWatch>;

// Starts watching `folder` (a trailing separator is fine), with every
// sub-folder when `recursive`. Returns null when the folder cannot be watched;
// `problems` receives a line for that and for sub-folders left unwatched,
// except those the user may not read (a comparison of the folder finds them).
// Folders refused for want of watches (the system's limit, ENOSPC), the
// folder itself too, are kept to be tried again (retryUnwatchedFolders).
DirWatchPtr openDirWatch(std::wstring_view folder, bool recursive, std::vector<std::wstring>& problems);

// Waits up to `timeoutMs` (negative: no limit) for changes and reports every
// event read. `batch` is emptied first. After a stop it returns Stopped at once.
DirWaitResult waitDirChanges(DirWatch& watch, int timeoutMs, DirChangeBatch& batch);

// Wakes every thread waiting on `watch`; later waits return Stopped. Safe from
// any thread, any number of times.
void stopDirWatch(DirWatch& watch);

// Number of folders that hold a watch now (the folder and its sub-folders).
size_t dirWatchFolderCount(DirWatch& watch);

// Folders of the watch left without a watch for want of watches, and the line
// that tells the user how many, below which folder, and the setting to raise.
size_t dirWatchUnwatchedFolderCount(DirWatch& watch);
std::wstring dirWatchUnwatchedText(DirWatch& watch);

// Tries again to watch the folders left without one, and what was made below
// them meanwhile, until the limit refuses one again. `batch` is emptied
// first; the folders watched now go into its lateFolders (a folder itself
// that went away meanwhile sets folderGone).
void retryUnwatchedFolders(DirWatch& watch, DirChangeBatch& batch);

// Watches given back so far by every watch of the process (a watched folder
// removed, a watch closed): a watch short of watches may get one now.
uint64_t dirWatchesFreedCount();

// Folders per watch object before adding one fails as if the system's limit
// was reached, ENOSPC (0: no limit of our own). Lets tests meet the limit.
void setDirWatchLimitForTests(size_t maxFolders);
