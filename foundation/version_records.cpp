#include "foundation/version_records.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "foundation/app_log.h"
#include "foundation/archive_names.h"
#include "foundation/archive_stamps.h"
#include "foundation/data_files.h"
#include "foundation/data_packet.h"
#include "foundation/data_record.h"
#include "foundation/file_helpers.h"
#include "foundation/foreground_history.h"
#include "foundation/global_defaults.h"
#include "foundation/version_journal.h"
#include "foundation/watch_folders.h"
#include "platform/atomic_file.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/text.h"

std::map<std::wstring, FileVersionMap> versionRecordMap;
std::mutex versionRecordMutex;
std::atomic<bool> versionRecordsChanged{false};
std::atomic<uint64_t> versionRecordsGeneration{0};

namespace {

using VersionMap = std::map<std::wstring, FileVersionMap>;

const char* const kSection = "abc";
const char* const kItemEntry = "item";
const char* const kDropEntry = "drop";  // journal only: versions gone
const wchar_t* const kRootName = L"root";

// The journal is folded into the records file once it passes half of that
// file's size (and not before it holds this much).
constexpr uint64_t kJournalFloorBytes = 256 * 1024;
constexpr uint64_t kAnyRoom = std::numeric_limits<uint64_t>::max();

// A watch folder as the records need it: its key and its archive path.
struct FolderArchive {
    std::wstring key;
    std::wstring archivePath;
    bool operator==(const FolderArchive&) const = default;
};

// What the records file and its journal hold, as this process last wrote or
// read them. g_filesMutex guards it and orders every load, save and append;
// it is taken before watchFolderMutex and versionRecordMutex.
struct RecordsFiles {
    std::wstring path;                   // the records file these notes are about
    FileState written;                   // it as last written or read; another state: someone changed it
    RecordTextMark mark;                 // its text's mark, which the journal's entries name
    std::vector<FolderArchive> folders;  // the watch folders its paths are relative to
    uint64_t journalBytes = 0;
    bool wholeSaveOwed = true;           // it is missing or does not hold what was read from it
    bool journalForeign = false;         // the journal may hold entries that follow another text
    uint64_t foldRoom = 0;               // a fold failed: the free bytes it waits for
};
std::mutex g_filesMutex;
RecordsFiles g_files;

// (source key, archived key) of every version changed since the last save,
// under versionRecordMutex: the journal's next entry.
std::set<std::pair<std::wstring, std::wstring>> g_changedVersions;

// The only place that reads the watch-folder list, so that the two mutexes
// are never held together.
std::vector<FolderArchive> copyWatchFolderArchives() {
    std::vector<FolderArchive> folders;
    std::lock_guard<std::mutex> lock(watchFolderMutex);
    folders.reserve(watchFolderMap.size());
    for (const auto& [key, entry] : watchFolderMap) folders.push_back({key, entry.archivePath});
    return folders;
}

// The watch folder that holds a path: the longest key the path lies inside
// (bounded at a separator, so /data never claims /data2/x).
const FolderArchive* folderHoldingPath(const std::vector<FolderArchive>& folders, const std::wstring& path) {
    const FolderArchive* best = nullptr;
    for (const FolderArchive& folder : folders) {
        if (pathIsInside(path, folder.key) && (!best || folder.key.size() > best->key.size())) best = &folder;
    }
    return best;
}

// The folder of a source as the records file names it. Sources read against a
// moved folder keep their old folder: that folder is the longest leading part
// of the path whose last component names a listed folder, the same match the
// loader makes, so such records survive the next save and load.
std::optional<FolderArchive> recordFolderOfSource(const std::vector<FolderArchive>& folders, const std::wstring& source) {
    if (const FolderArchive* folder = folderHoldingPath(folders, source)) return *folder;
    for (size_t end = source.rfind(kPathSeparator); end != std::wstring::npos && end > 0;
         end = source.rfind(kPathSeparator, end - 1)) {
        const std::wstring prefix = source.substr(0, end);
        for (const FolderArchive& folder : folders) {
            if (lastPathComponent(folder.key) == lastPathComponent(prefix)) return FolderArchive{prefix, folder.archivePath};
        }
    }
    return std::nullopt;
}

// A saved folder key that is not listed any more: the first listed folder with
// the same last component (the folder was moved), or null.
const FolderArchive* folderForSavedKey(const std::vector<FolderArchive>& folders, const std::wstring& savedKey) {
    for (const FolderArchive& folder : folders) {
        if (folder.key == savedKey) return &folder;
    }
    const std::wstring name = lastPathComponent(savedKey);
    for (const FolderArchive& folder : folders) {
        if (lastPathComponent(folder.key) == name) return &folder;
    }
    return nullptr;
}

// True when the version was new (or, with `replace`, is set anew). A copy
// reported missing that is written again is a version once more.
bool insertVersion(VersionMap& map, const std::wstring& source, const std::wstring& archived, const std::wstring& owner,
                   bool replace = false) {
    FileVersionMap& versions = map[pathKey(source)];
    const std::wstring archiveKey = pathKey(archived);
    const FileVersionRecord record{archiveKey, owner, true, false};
    if (replace) return versions.insert_or_assign(archiveKey, record), true;
    const auto [it, inserted] = versions.try_emplace(archiveKey, record);
    if (inserted) return true;
    if (it->second.present) return false;
    it->second = record;
    return true;
}

// Field 2: the archived copy relative to the archive path. A copy outside the
// archive (the archive path changed since) keeps its full path.
std::wstring archivedField(const std::wstring& archived, const std::wstring& archivePath) {
    if (archivePath.empty() || !pathIsInside(archived, archivePath)) return archived;
    return makePlaceholderPath(archived, archivePath, kRootName);
}

std::wstring expandArchivedField(const std::wstring& field, const std::wstring& archivePath) {
    const std::wstring expanded = expandPlaceholderPath(field, kRootName, archivePath);
    if (!expanded.empty()) return expanded;
    return isAbsolutePath(field) ? field : std::wstring();
}

// Writes the items of every present version straight from the map, one
// line at a time: the caller holds versionRecordMutex.
void streamItems(RecordStreamWriter& writer, const VersionMap& map, const std::vector<FolderArchive>& folders) {
    std::wstring lastFolder;
    bool first = true;
    for (const auto& [source, versions] : map) {
        // Records outside every listed folder would be dropped on loading anyway.
        const std::optional<FolderArchive> folder = recordFolderOfSource(folders, source);
        if (!folder) continue;
        const std::wstring sourceField = makePlaceholderPath(source, folder->key, kRootName);
        for (const auto& [archived, record] : versions) {
            if (!record.present) continue;
            std::vector<std::wstring> fields = {record.owner, archivedField(archived, folder->archivePath), sourceField};
            if (first || folder->key != lastFolder) fields.push_back(folder->key);
            first = false;
            lastFolder = folder->key;
            appendRecordStreamText(writer, wideToUtf8(joinListFields(fields)));
        }
    }
}

// A copy that lies outside the folder's archive was made before the folder's
// archive location changed: it stays restorable where it lies, but only when
// its name is a copy of its own file's name, so a record cannot hand some
// other file of the user's to a restore or a deletion. Archives written
// before kept a file's own name even where it reads as a version.
bool isCopyInOlderArchive(const std::wstring& archived, const std::wstring& source) {
    if (!isAbsolutePath(archived) || hasDotComponent(archived)) return false;
    const std::wstring fileName = lastPathComponent(archived);
    const std::wstring copyName = splitArchiveName(fileName).plainName;
    const std::wstring name = lastPathComponent(source);
    return !name.empty() && (fileName == name || copyName == name || copyName == archiveGroupName(name));
}

// Reads the items of a loaded section into `map` (see loadVersionRecords);
// returns how many became versions. A journal's items replace what they name.
size_t readItems(RecordSectionHandle section, const std::vector<FolderArchive>& folders, VersionMap& map,
                 bool replace) {
    size_t kept = 0;
    std::wstring currentFolder;
    std::wstring currentArchive;
    size_t skipped = 0;
    std::wstring firstSkipped;
    const size_t count = getRecordValueCount(section, kItemEntry);
    for (size_t i = 0; i < count; ++i) {
        std::wstring line;
        if (!getRecordWString(section, kItemEntry, line, static_cast<uint32_t>(i))) continue;
        const std::vector<std::wstring> fields = splitListFields(line);
        if (fields.size() >= 4) {
            currentFolder = fields[3];
            const FolderArchive* folder = folderForSavedKey(folders, currentFolder);
            currentArchive = folder ? folder->archivePath : std::wstring();
            if (!folder)
                appendAppLogEntry(L"records found for missing watch folder " + lastPathComponent(currentFolder), 4, false);
        }
        if (currentArchive.empty() || fields.size() < 3) continue;
        const std::wstring source = expandPlaceholderPath(fields[2], kRootName, currentFolder);
        const std::wstring archived = expandArchivedField(fields[1], currentArchive);
        if (source.empty() || archived.empty()) continue;
        // A restore writes the copy over the source and a deletion removes
        // the copy: neither may lead outside the folder or an archive.
        if (!isPathBelow(source, currentFolder) ||
            (!isPathBelow(archived, currentArchive) && !isCopyInOlderArchive(archived, source))) {
            if (skipped++ == 0) firstSkipped = archived + L" for " + source;
            continue;
        }
        kept += insertVersion(map, source, archived, fields[0], replace);
    }
    if (skipped > 0)
        appendAppLogEntry(L"Version records outside their watch folder or archive skipped: " + std::to_wstring(skipped) +
                              L", the first: " + firstSkipped,
                          4, false);
    return kept;
}

// Archive order: oldest first.
bool archivedBefore(const std::wstring& a, const std::wstring& b) {
    const std::wstring stampA = splitArchiveName(lastPathComponent(a)).stamp;
    const std::wstring stampB = splitArchiveName(lastPathComponent(b)).stamp;
    if (stampA != stampB) return isArchiveStampBefore(stampA, stampB);
    return a < b;
}

std::wstring metadataFolderPath() { return dataFolderPath() + L"/FileMetaData"; }

FileState recordsFileState() {
    FileState state;
    readFileState(versionRecordsFilePath(), state);
    return state;
}

bool isSameFileState(const FileState& a, const FileState& b) {
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedTicks == b.modifiedTicks && a.changedTicks == b.changedTicks;
}

// The journal holds only changes: a change made some other way, a records
// file that does not hold what it is taken to hold, and watch folders whose
// archive paths moved (the file's paths are relative to them) call for the
// whole file. The caller holds g_filesMutex.
bool isWholeSaveDue(const std::vector<FolderArchive>& folders) {
    return versionRecordsChanged || g_files.wholeSaveOwed || g_files.path != versionRecordsFilePath() ||
           g_files.folders != folders || !isSameFileState(g_files.written, recordsFileState());
}

bool removeJournal(const std::wstring& journal) { return removeFileDurably(wideToUtf8(journal)); }

// Puts the changes a failed write took from the list back, to be saved next.
// The caller holds versionRecordMutex.
void noteChangesAgain(std::set<std::pair<std::wstring, std::wstring>>& taken) { g_changedVersions.merge(taken); }

// Writes every present version, then removes the journal the file now
// holds. The caller holds g_filesMutex. A journal that a kill (or a failed
// removal) leaves behind names the file it followed, not this one, and is
// passed over. A failure leaves what changed to be saved next.
bool writeWholeFile(const std::vector<FolderArchive>& folders) {
    const std::wstring folder = metadataFolderPath();
    RecordStreamWriter writer;
    std::set<std::pair<std::wstring, std::wstring>> taken;
    bool changedOtherwise = false;
    bool saved = (isExistingFolder(folder) || makeDirectoryPathWithSD(folder + kPathSeparatorText)) &&
                 beginRecordStream(writer, versionRecordsFilePath(), kItemEntry, kRecordWideText);
    if (saved) {
        // Written from the map itself, under its lock: no copy of the map and
        // never the whole text in memory. Cleared under the same lock: an
        // addition made after it is saved next time.
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        changedOtherwise = versionRecordsChanged.exchange(false);
        taken.swap(g_changedVersions);
        streamItems(writer, versionRecordMap, folders);
    }
    const std::wstring journal = versionRecordsJournalPath();
    if (saved && sealRecordStream(writer)) {
        // Text equal to the file's own (changes since the journal undid what
        // it holds): its entries follow this text too, so the journal goes
        // before the file is put in place, or a kill between the two would
        // apply them again. Entries that follow some other text go first as
        // well: this text could be the one they followed.
        if (writer.mark == g_files.mark ? !removeJournal(journal)
                                        : g_files.journalForeign && !keepVersionJournalEntries(journal, g_files.mark))
            writer.failed = true;
    }
    saved = finishRecordStream(writer) && saved;
    if (!saved) {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        noteChangesAgain(taken);
        if (changedOtherwise) versionRecordsChanged = true;
        return false;
    }
    g_files = RecordsFiles{versionRecordsFilePath(), recordsFileState(), writer.mark, folders, 0, false};
    // A journal left in place would take appends after whatever it ends with,
    // and its entries could meet a later text equal to the one they followed.
    if (!removeJournal(journal)) g_files.wholeSaveOwed = g_files.journalForeign = true;
    return true;
}

// Appends the changes noted since the last save as one journal entry, when
// it stays within `room` bytes. The caller holds g_filesMutex.
enum class JournalAppend { saved, tooLarge, failed };
JournalAppend appendChanges(const std::vector<FolderArchive>& folders, uint64_t room);

// After a failed fold the disk may be full: the fold waits until it has
// about the room the file and its journal take, the changes going on into
// the journal meanwhile. The caller holds g_filesMutex.
bool foldWaitsForRoom() {
    uint64_t free = 0;
    return g_files.foldRoom > 0 && readFreeSpace(metadataFolderPath(), free) && free < g_files.foldRoom;
}

// Writes the whole file. When nothing calls for it (a fold of the journal)
// and it fails, the changes go on into the journal instead. The caller holds
// g_filesMutex.
bool saveWholeFile(const std::vector<FolderArchive>& folders) {
    if (!isWholeSaveDue(folders) && foldWaitsForRoom()) return appendChanges(folders, kAnyRoom) == JournalAppend::saved;
    if (writeWholeFile(folders)) return true;
    if (isWholeSaveDue(folders)) return false;
    g_files.foldRoom = g_files.written.size + g_files.journalBytes + kJournalFloorBytes;
    return appendChanges(folders, kAnyRoom) == JournalAppend::saved;
}

// Fills a journal entry with the versions changed since the last save: an
// item for each present one, in the records file's form but always naming
// its folder and the archived copy by its full path (so it reads the same
// whatever the archive path becomes), and a drop for each one gone. False
// when the entry would grow past `room` bytes. The caller holds
// versionRecordMutex.
bool fillJournalEntry(RecordSectionHandle entry, const std::vector<FolderArchive>& folders, uint64_t room) {
    uint64_t bytes = 0;
    for (const auto& [source, archived] : g_changedVersions) {
        const FileVersionRecord* record = nullptr;
        if (const auto file = versionRecordMap.find(source); file != versionRecordMap.end()) {
            const auto version = file->second.find(archived);
            if (version != file->second.end() && version->second.present) record = &version->second;
        }
        const std::optional<FolderArchive> folder = record ? recordFolderOfSource(folders, source) : std::nullopt;
        const std::wstring line =
            folder ? joinListFields({record->owner, archived, makePlaceholderPath(source, folder->key, kRootName),
                                     folder->key})
                   : joinListFields({source, archived});
        bytes += 2 * line.size();  // about what it takes framed
        if (bytes > room) return false;
        setRecordWString(entry, folder ? kItemEntry : kDropEntry, line, kRecordAppend);
    }
    return true;
}

void applyJournalEntry(RecordSectionHandle entry, const std::vector<FolderArchive>& folders, VersionMap& map) {
    const size_t drops = getRecordValueCount(entry, kDropEntry);
    for (uint32_t i = 0; i < drops; ++i) {
        std::wstring line;
        getRecordWString(entry, kDropEntry, line, i);
        const std::vector<std::wstring> fields = splitListFields(line);
        const auto file = fields.size() >= 2 ? map.find(fields[0]) : map.end();
        if (file == map.end()) continue;
        file->second.erase(fields[1]);
        if (file->second.empty()) map.erase(file);
    }
    readItems(entry, folders, map, true);
}

JournalAppend appendChanges(const std::vector<FolderArchive>& folders, uint64_t room) {
    DataRecord document;
    addRecordSection(document, kSection);
    const RecordSectionHandle entry = getRecordSection(document, kSection);
    std::set<std::pair<std::wstring, std::wstring>> taken;
    {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        if (g_changedVersions.empty()) return JournalAppend::saved;
        if (!fillJournalEntry(entry, folders, room)) return JournalAppend::tooLarge;
        taken.swap(g_changedVersions);
    }
    if (appendVersionJournal(versionRecordsJournalPath(), entry, g_files.mark, g_files.journalBytes))
        return JournalAppend::saved;
    // The journal is as it was: the changes go into the next entry (a full
    // disk may have room for it by then).
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    noteChangesAgain(taken);
    return JournalAppend::failed;
}

}  // namespace

std::wstring versionRecordsFilePath() { return metadataFolderPath() + L"/abc.md"; }
std::wstring versionRecordsJournalPath() { return metadataFolderPath() + L"/abc.journal"; }

void noteVersionRecordChange(const std::wstring& sourceKey, const std::wstring& archivedKey) {
    g_changedVersions.emplace(sourceKey, archivedKey);
}

bool versionRecordsUnsaved() {
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    return versionRecordsChanged || !g_changedVersions.empty();
}

bool loadVersionRecords() {
    std::lock_guard<std::mutex> files(g_filesMutex);
    {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        versionRecordMap.clear();
        g_changedVersions.clear();
        ++versionRecordsGeneration;
    }
    const std::vector<FolderArchive> folders = copyWatchFolderArchives();
    const FileState state = recordsFileState();
    std::string text;
    const bool found = readWholeFile(wideToUtf8(versionRecordsFilePath()), text);
    DataRecord document;
    addRecordSection(document, kSection);
    const RecordSectionHandle section = getRecordSection(document, kSection);
    const bool read = found && unpackDataRecord(section, text, "");
    const RecordTextMark mark = markRecordText(text, kItemEntry);
    text = std::string();
    VersionMap loaded;
    const bool whole = readItems(section, folders, loaded, false) == getRecordValueCount(section, kItemEntry);
    const VersionJournalRead journal = replayVersionJournal(
        versionRecordsJournalPath(), mark, [&](RecordSectionHandle entry) { applyJournalEntry(entry, folders, loaded); });
    // A file missing, unreadable or holding items that were not read, or a
    // journal with a bad entry or one that followed another text (nothing
    // may follow either), is written whole next.
    const bool emptyFile = found && state.size == 0;
    g_files = RecordsFiles{versionRecordsFilePath(), state, mark, folders, journal.bytes,
                           !(read || emptyFile) || !whole || !journal.whole || journal.foreign};
    g_files.journalForeign = journal.foreign || !journal.whole;
    if (!read && !journal.found) return false;
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    versionRecordMap = std::move(loaded);
    ++versionRecordsGeneration;
    versionRecordsChanged = false;
    return true;
}

bool saveVersionRecords() {
    std::lock_guard<std::mutex> files(g_filesMutex);
    const std::vector<FolderArchive> folders = copyWatchFolderArchives();
    const bool journalLeft =
        g_files.journalBytes > 0 || readFileAttributes(versionRecordsJournalPath()) != kInvalidFileAttributes;
    if (!journalLeft && !versionRecordsUnsaved() && !isWholeSaveDue(folders)) return true;
    return saveWholeFile(folders);
}

namespace {
// The caller holds g_filesMutex.
bool saveChangesLocked() {
    const std::vector<FolderArchive> folders = copyWatchFolderArchives();
    if (isWholeSaveDue(folders)) return saveWholeFile(folders);
    const uint64_t limit = std::max<uint64_t>(g_files.written.size / 2, kJournalFloorBytes);
    if (g_files.journalBytes < limit) {
        const JournalAppend appended = appendChanges(folders, limit - g_files.journalBytes);
        if (appended != JournalAppend::tooLarge) return appended == JournalAppend::saved;
    }
    // Past its limit the journal is folded into the file.
    return saveWholeFile(folders);
}
}  // namespace

bool saveVersionRecordChanges() {
    std::lock_guard<std::mutex> files(g_filesMutex);
    return saveChangesLocked();
}

bool saveVersionRecordRemoval(const std::map<std::wstring, FileVersionMap>& taken) {
    // One hold of the files' lock: no other save may keep the removal
    // between this save's failure and the records' return.
    std::lock_guard<std::mutex> files(g_filesMutex);
    if (taken.empty() || saveChangesLocked()) return true;
    putVersionRecordsBack(taken);
    return false;
}

std::map<std::wstring, FileVersionMap> takeVersionRecords(
    const std::map<std::wstring, std::vector<std::wstring>>& versions) {
    std::map<std::wstring, FileVersionMap> taken;
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    for (const auto& [source, archived] : versions) {
        const auto file = versionRecordMap.find(source);
        if (file == versionRecordMap.end()) continue;
        for (const std::wstring& key : archived) {
            auto version = file->second.extract(key);
            if (version.empty()) continue;
            taken[source].insert(std::move(version));
            noteVersionRecordChange(source, key);
        }
        if (file->second.empty()) versionRecordMap.erase(file);
    }
    if (!taken.empty()) ++versionRecordsGeneration;
    return taken;
}

void putVersionRecordsBack(const std::map<std::wstring, FileVersionMap>& records) {
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    for (const auto& [source, versions] : records) {
        for (const auto& [key, record] : versions) {
            versionRecordMap[source].insert_or_assign(key, record);
            noteVersionRecordChange(source, key);
        }
    }
    if (!records.empty()) ++versionRecordsGeneration;
}

bool addVersionRecord(const std::wstring& sourcePath, const std::wstring& archivedPath, std::wstring owner,
                      bool loading) {
    if (!loading && !isExistingFile(archivedPath)) return false;
    if (owner.empty()) owner = newestForegroundApplication();
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    if (insertVersion(versionRecordMap, sourcePath, archivedPath, owner)) {
        noteVersionRecordChange(pathKey(sourcePath), pathKey(archivedPath));
        ++versionRecordsGeneration;
    }
    return true;
}

std::wstring newestArchivedVersion(const std::wstring& sourcePath) {
    std::vector<std::wstring> archived;
    {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        const auto it = versionRecordMap.find(pathKey(sourcePath));
        if (it == versionRecordMap.end()) return L"";
        for (const auto& [path, record] : it->second) archived.push_back(path);
    }
    // The newest: the first copy whose time is strictly above every earlier one.
    const std::wstring* newest = nullptr;
    int64_t newestTicks = 0;
    for (const std::wstring& path : archived) {
        int64_t ticks = 0;
        if (getFileWriteTime(path, ticks) && (!newest || ticks > newestTicks)) {
            newest = &path;
            newestTicks = ticks;
        }
    }
    return newest ? *newest : L"";
}

bool isSameAsNewestVersion(const std::wstring& sourcePath, const std::wstring& /*unused*/, bool byContent) {
    const std::wstring newest = newestArchivedVersion(sourcePath);
    return !newest.empty() && filesAreEqual(sourcePath, newest, byContent);
}

void selectGroupVersions(FileVersionMap& group, GroupSelection mode) {
    for (auto& [path, record] : group) record.selected = false;
    if (group.empty() || mode == GroupSelection::Clear) return;
    const auto before = [](const auto& a, const auto& b) { return archivedBefore(a.first, b.first); };
    auto chosen = mode == GroupSelection::First ? std::min_element(group.begin(), group.end(), before)
                                                : std::max_element(group.begin(), group.end(), before);
    chosen->second.selected = true;
}

void selectGroupVersions(const std::vector<std::wstring>& sourceKeys, GroupSelection mode) {
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    for (const std::wstring& key : sourceKeys) {
        auto it = versionRecordMap.find(key);
        if (it != versionRecordMap.end()) selectGroupVersions(it->second, mode);
    }
}
