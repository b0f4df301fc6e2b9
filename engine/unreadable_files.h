#pragma once
// Files and folders of the watch folders that the user's rights do not let
// the program read: they cannot be archived. Each is told once while it
// stays unreadable: a trace-log line when it is first met, and one
// notification for the ones met by a comparison or a copy batch. The
// Folders tab shows how many each folder has. A file leaves the list once a
// copy or a comparison reads it, a folder once it can be listed again.
#include <cstddef>
#include <string>
#include <vector>

struct UnreadableCounts {
    size_t files = 0;
    size_t folders = 0;
};

// True when the file below its watch folder exists but may not be read.
bool cannotReadFile(const std::wstring& folderKey, const std::wstring& path);

// Notes a file or folder of the watch folder `folderKey` that could not be read.
void noteUnreadablePath(const std::wstring& folderKey, const std::wstring& path, bool isFolder);
// The path was read: it leaves the list.
void forgetUnreadablePath(const std::wstring& path);
// A whole walk of the watch folder could not list exactly `folders`: the
// folders noted before and listed now leave the list, the others are noted.
void settleUnreadableFolders(const std::wstring& folderKey, const std::vector<std::wstring>& folders);
// One notification naming the paths noted since the last one; none when
// nothing new was noted, or while a comparison is under way (it tells them
// all at its end, so one walk gives one notification).
void reportNewUnreadablePaths();

// Held by a comparison for its walk: the Copier's batches meanwhile leave
// what it notes to the comparison's own notification.
class UnreadableReportsHeld {
public:
    UnreadableReportsHeld();
    ~UnreadableReportsHeld();  // and reports what was noted
    UnreadableReportsHeld(const UnreadableReportsHeld&) = delete;
    UnreadableReportsHeld& operator=(const UnreadableReportsHeld&) = delete;
};

UnreadableCounts unreadableCountsOf(const std::wstring& folderKey);
// "2 files and 1 folder", "1 file", "3 folders".
std::wstring unreadableCountText(const UnreadableCounts& counts);
void clearUnreadablePaths();
