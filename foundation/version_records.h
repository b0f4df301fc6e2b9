#pragma once
// Version records: for every archived source file, the archived copies that
// exist, with the application that owned each change. Kept in the file
// "abc.md" of the metadata folder, paths written relative to their watch
// folder and its archive through the placeholder {{root}}.
//
// versionRecordMap is read by the windows and written by engine threads: every
// access holds versionRecordMutex (never together with watchFolderMutex).
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct FileVersionRecord {
    std::wstring archivePath;  // pathKey of the archived copy (equal to its key)
    std::wstring owner;        // application that owned the change; may be empty
    bool present = true;       // only present versions are saved
    bool selected = false;     // marked in the restore and delete views
};

// pathKey(archived copy) -> its record.
using FileVersionMap = std::map<std::wstring, FileVersionRecord>;

// pathKey(source file) -> its versions.
extern std::map<std::wstring, FileVersionMap> versionRecordMap;
extern std::mutex versionRecordMutex;
// Set by a change that only writing the whole file saves (one made without
// noteVersionRecordChange) and kept by a failed save; cleared by a load and
// by a successful save of the whole file. Noted changes that a save could
// not write stay noted (versionRecordsUnsaved).
extern std::atomic<bool> versionRecordsChanged;
// Moves on with every change of which versions the map holds (a version added
// or erased, a load), under versionRecordMutex: a window that shows the
// records builds what it shows again only when it moved.
extern std::atomic<uint64_t> versionRecordsGeneration;

// "<data folder>/FileMetaData/abc.md", placeholders expanded.
std::wstring versionRecordsFilePath();
// Beside it, "abc.journal": the changes saved since it was last written whole.
std::wstring versionRecordsJournalPath();

// Every change to a version's saved fields (added, erased, its present flag
// or owner changed) is noted here, under versionRecordMutex, so that the
// next save writes it to the journal. Keys as in versionRecordMap.
void noteVersionRecordChange(const std::wstring& sourceKey, const std::wstring& archivedKey);
// Something changed since the last save.
bool versionRecordsUnsaved();

// Replaces the map with the file's content and then the journal's; false
// when neither can be read.
bool loadVersionRecords();
// Writes every present version by atomic replacement and removes the
// journal; false keeps the old file. Writes nothing when the file and its
// journal already hold every version (a stop with nothing changed). When the
// whole file does not fit (a full disk) the changes go to the journal
// instead, and the whole write waits until the disk has room.
bool saveVersionRecords();
// The save after the Copier's batch: the changes alone, appended to the
// journal and synced. The whole file instead when the journal would pass
// half of the file's size (the journal again when that fails) or the changes
// were not all noted.
bool saveVersionRecordChanges();
// Takes the given versions (source key -> archived keys) out of the map,
// noting each; returns the records taken.
std::map<std::wstring, FileVersionMap> takeVersionRecords(
    const std::map<std::wstring, std::vector<std::wstring>>& versions);
// Puts taken records back into the map, noting each.
void putVersionRecordsBack(const std::map<std::wstring, FileVersionMap>& records);
// Saves the changes after takeVersionRecords; when that fails, puts `taken`
// back before any other save can keep their removal. True when saved.
bool saveVersionRecordRemoval(const std::map<std::wstring, FileVersionMap>& taken);
// Adds one version (unless loading, the archived copy must exist as a file).
bool addVersionRecord(const std::wstring& sourcePath, const std::wstring& archivedPath, std::wstring owner,
                      bool loading);
// True when the source file equals its newest archived copy (filesAreEqual,
// by its bytes alone with `byContent`).
bool isSameAsNewestVersion(const std::wstring& sourcePath, const std::wstring& unused = L"", bool byContent = false);
// The newest archived copy of a source file: the first whose write time is
// above every earlier one's. Empty without a readable one.
std::wstring newestArchivedVersion(const std::wstring& sourcePath);

// Marks in the restore and delete views, one file's versions at a time.
enum class GroupSelection { First = 0, Last = 1, Clear = 2 };
// Marks exactly one version of the group (its oldest or newest copy: the
// plain copy first, then by number or archive time), or clears every mark. The caller holds whatever lock guards `group`.
void selectGroupVersions(FileVersionMap& group, GroupSelection mode);
// The same for the given source files of versionRecordMap, under its mutex.
void selectGroupVersions(const std::vector<std::wstring>& sourceKeys, GroupSelection mode);
