/*
 * Tests the version records: the shared versionRecordMap from each source to its archived
 * versions, its whole-file save and load, and the journal that saveVersionRecordChanges appends to
 * between whole writes. The saved file holds a DataRecord section "abc" whose "item" values join
 * owner, archived path, source and, when the watch folder changes, that folder's path with "[||]",
 * writing paths below the archive or watch folder as "{{root}}". Every test that loads or saves
 * calls resetState and then registers its watch folders with makeWatchFolder, since a load places
 * each saved item under a registered folder. The kill and full-disk tests need builds with
 * VARNHOLT_TEST_HOOKS, which read VARNHOLT_FAIL_STEP to fail or kill at a named step.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/app_log.h"
#include "foundation/data_packet.h"
#include "foundation/data_record.h"
#include "foundation/version_records.h"
#include "foundation/watch_folders.h"
#include "platform/text.h"
#include "test_env.h"

namespace {

// Each test starts with no watch folders and no records.
void resetState() {
    {
        // Each map is cleared under its own mutex, the two locks taken one after the other.
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        watchFolderMap.clear();
    }
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    versionRecordMap.clear();
}

// The source path of a registered watch folder and the archive path set for it.
struct Folder {
    std::wstring path;
    std::wstring archive;
};

Folder makeWatchFolder(const std::string& name) {
    const std::string base = makeTestFolder("vr");
    // Source and archive sit side by side under the same base, below src and arch.
    Folder folder{utf8ToWide(base + "/src/" + name), utf8ToWide(base + "/arch/" + name)};
    std::filesystem::create_directories(wideToUtf8(folder.path));
    std::filesystem::create_directories(wideToUtf8(folder.archive));
    WatchFolderEntry entry;
    entry.archivePath = folder.archive;
    // Registers the folder so records under its path are placed there on save and load.
    std::lock_guard<std::mutex> lock(watchFolderMutex);
    watchFolderMap[folder.path] = entry;
    return folder;
}

// Writes a file with the given content and modification time (seconds).
std::wstring makeFile(const std::wstring& path, const std::string& content, time_t mtime = 0) {
    std::filesystem::create_directories(std::filesystem::path(wideToUtf8(path)).parent_path());
    EXPECT_TRUE(writeTestFile(wideToUtf8(path), content));
    // A zero mtime keeps the time the write gave the file.
    if (mtime) {
        // Both the access and the modification time are set to mtime.
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        EXPECT_EQ(utimensat(AT_FDCWD, wideToUtf8(path).c_str(), times, 0), 0);
    }
    return path;
}

// Reads the records file straight from disk and returns every "item" value in its saved order.
std::vector<std::wstring> savedItems() {
    DataRecord document;
    EXPECT_TRUE(loadDataRecordFile(document, "abc", versionRecordsFilePath(), ""));
    RecordSectionHandle section = getRecordSection(document, "abc");
    std::vector<std::wstring> items(getRecordValueCount(section, "item"));
    for (size_t i = 0; i < items.size(); ++i) getRecordWString(section, "item", items[i], static_cast<uint32_t>(i));
    return items;
}

// Writes a records file by hand so a load can be fed items that saveVersionRecords would not
// produce.
void writeItems(const std::vector<std::wstring>& items) {
    DataRecord document;
    addRecordSection(document, "abc");
    // kRecordAppend adds each item as a further value rather than replacing the first.
    for (const std::wstring& item : items) setRecordWString(getRecordSection(document, "abc"), "item", item, kRecordAppend);
    // The records folder may not exist yet in a fresh test folder.
    std::filesystem::create_directories(std::filesystem::path(wideToUtf8(versionRecordsFilePath())).parent_path());
    ASSERT_TRUE(saveDataRecordFile(document, "abc", versionRecordsFilePath(), ""));
}

// Counts versions across all sources, under the lock that guards the map.
size_t versionCount() {
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    size_t count = 0;
    for (const auto& [source, versions] : versionRecordMap) count += versions.size();
    return count;
}

// Empty records, as after every version went, and no journal.
void startWithEmptyRecords() {
    // With no journal left, the load below reads only the empty file.
    std::filesystem::remove(wideToUtf8(versionRecordsJournalPath()));
    std::filesystem::create_directories(std::filesystem::path(wideToUtf8(versionRecordsFilePath())).parent_path());
    ASSERT_TRUE(writeTestFile(wideToUtf8(versionRecordsFilePath()), ""));  // as written with no version
    loadVersionRecords();
}

// Runs `body` in a child that VARNHOLT_FAIL_STEP=`step` kills there.
void runKilledAt(const char* step, const std::function<void()>& body) {
    // The child holds a copy of this process's memory, so what it changes reaches the parent only
    // through the files on disk.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        setenv("VARNHOLT_FAIL_STEP", step, 1);
        body();
        // _exit skips the test framework's exit handling in the child; a body that returns gives
        // exit status 0, which fails the check below.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Only a kill by SIGKILL counts, which the fail step delivers when the step is reached.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was never reached";
}

// The versions of every file.
void eraseAllVersions() {
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    // Each removal is noted while versionRecordMutex is held, as the journal test also does,
    // before the map is emptied.
    for (const auto& [source, versions] : versionRecordMap)
        for (const auto& [archived, record] : versions) noteVersionRecordChange(source, archived);
    versionRecordMap.clear();
}

}  // namespace

TEST(VersionRecords, SaveAndLoadWithSeveralWatchFolders) {
    resetState();
    const Folder a = makeWatchFolder("Alpha");
    const Folder b = makeWatchFolder("Beta");
    // "Alpha2" shares Alpha's text as a prefix: its files must not go to Alpha.
    const Folder a2{a.path + L"2", a.archive + L"2"};
    {
        WatchFolderEntry entry;
        entry.archivePath = a2.archive;
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        watchFolderMap[a2.path] = entry;
    }
    // With false the archived file must exist, and this one does not.
    ASSERT_FALSE(addVersionRecord(a.path + L"/x.txt", a.archive + L"/missing.txt", L"", false));
    ASSERT_TRUE(addVersionRecord(a.path + L"/x.txt", makeFile(a.archive + L"/x ~ 0001.txt", "1"), L"editor", false));
    ASSERT_TRUE(addVersionRecord(a.path + L"/x.txt", makeFile(a.archive + L"/x ~ 0002.txt", "2"), L"", false));
    // Non-ASCII folder, file and owner names go through save and load.
    ASSERT_TRUE(addVersionRecord(b.path + L"/\u65e5\u672c/y.txt", makeFile(b.archive + L"/\u65e5\u672c/y.txt", "y"), L"\u00e9diteur", false));
    // With true the record is added though z.txt is never created.
    ASSERT_TRUE(addVersionRecord(a2.path + L"/z.txt", a2.archive + L"/z.txt", L"", true));
    EXPECT_TRUE(versionRecordsUnsaved());
    ASSERT_TRUE(saveVersionRecords());
    EXPECT_FALSE(versionRecordsUnsaved());

    const std::vector<std::wstring> items = savedItems();
    ASSERT_EQ(items.size(), 4u);
    // Items come in source order, and Alpha/ sorts before Alpha2/ because '/' is below '2'.
    EXPECT_EQ(items[0], L"editor[||]{{root}}/x ~ 0001.txt[||]{{root}}/x.txt[||]" + a.path);
    EXPECT_EQ(items[1], L"[||]{{root}}/x ~ 0002.txt[||]{{root}}/x.txt");  // same folder: three fields
    EXPECT_EQ(items[2], L"[||]{{root}}/z.txt[||]{{root}}/z.txt[||]" + a2.path);
    EXPECT_EQ(items[3], L"\u00e9diteur[||]{{root}}/\u65e5\u672c/y.txt[||]{{root}}/\u65e5\u672c/y.txt[||]" + b.path);

    // The lambda copies the map under the lock so the load below can be compared against it.
    const auto before = [] {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        return versionRecordMap;
    }();
    ASSERT_TRUE(loadVersionRecords());
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    ASSERT_EQ(versionRecordMap.size(), before.size());
    for (const auto& [source, versions] : before) {
        ASSERT_TRUE(versionRecordMap.count(source));
        const FileVersionMap& loaded = versionRecordMap.at(source);
        ASSERT_EQ(loaded.size(), versions.size());
        // Only owners are compared for each archived path; the set of paths is checked through
        // at().
        for (const auto& [path, record] : versions) EXPECT_EQ(loaded.at(path).owner, record.owner);
    }
}

TEST(VersionRecords, MovedFolderIsFoundByItsLastComponentAndMissingFolderIsDropped) {
    resetState();
    const Folder moved = makeWatchFolder("Projects");
    const std::wstring oldPath = L"/old/place/Projects";
    // The folder /old/place/Projects is not registered but shares its last component with the
    // registered Projects; /old/Gone matches none.
    writeItems({L"app[||]{{root}}/a ~ 0001.txt[||]{{root}}/a.txt[||]" + oldPath,
                L"[||]{{root}}/a ~ 0002.txt[||]{{root}}/a.txt",
                L"[||]{{root}}/g.txt[||]{{root}}/g.txt[||]/old/Gone",
                L"[||]{{root}}/h.txt[||]{{root}}/h.txt"});
    // The three-field items follow the folder of the item before them, so h.txt goes with Gone.
    ASSERT_TRUE(loadVersionRecords());
    {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        // One source is left: both versions of a.txt, while g.txt and h.txt went with the missing
        // folder.
        ASSERT_EQ(versionRecordMap.size(), 1u);
        const FileVersionMap& versions = versionRecordMap.at(oldPath + L"/a.txt");  // sources keep the saved folder
        ASSERT_EQ(versions.size(), 2u);
        // The archived path is rebuilt on the registered folder's archive.
        EXPECT_EQ(versions.begin()->first, moved.archive + L"/a ~ 0001.txt");
        EXPECT_EQ(versions.begin()->second.owner, L"app");
    }
    size_t logged = 0;
    for (const AppLogEntry& entry : appLogSnapshot().entries)
        if (entry.key.find(L"records found for missing watch folder Gone") != std::wstring::npos) ++logged;
    // Two records belong to Gone, yet one log line reports the folder.
    EXPECT_EQ(logged, 1u);
    {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        versionRecordMap[oldPath + L"/a.txt"].begin()->second.present = false;  // not saved
    }
    ASSERT_TRUE(saveVersionRecords());
    // The first saved item carries the folder path, here the saved one kept from the load.
    EXPECT_EQ(savedItems(), std::vector<std::wstring>{L"[||]{{root}}/a ~ 0002.txt[||]{{root}}/a.txt[||]" + oldPath});
    // A successful save clears the changed flag.
    EXPECT_FALSE(versionRecordsChanged);
}

TEST(VersionRecords, RecordsLeavingTheirFolderOrArchiveAreSkippedWithOneLine) {
    resetState();
    const Folder folder = makeWatchFolder("Keys");
    // Six items: kept.txt, three that escape through ".." or name a file unrelated to their
    // source, and two archived outside the archive whose names are the source's own name or a
    // numbered copy of it.
    writeItems({L"[||]{{root}}/kept.txt[||]{{root}}/kept.txt[||]" + folder.path,
                L"[||]{{root}}/../../../.ssh/id_rsa[||]{{root}}/key.txt",
                L"[||]/home/u/.ssh/id_rsa[||]{{root}}/key2.txt",
                L"[||]{{root}}/x.txt[||]{{root}}/../../.config/autostart/x.desktop",
                // archived before the archive moved: a copy of its own file stays
                L"[||]/old/archive/notes ~ 0001.txt[||]{{root}}/notes.txt",
                // and the copy that took its file's own name, though that reads as a version
                L"[||]/old/archive/notes ~ 0002.txt[||]{{root}}/notes ~ 0002.txt"});
    ASSERT_TRUE(loadVersionRecords());
    // The kept item and the two copies load; the other three do not.
    EXPECT_EQ(versionCount(), 3u);
    size_t logged = 0;
    for (const AppLogEntry& entry : appLogSnapshot().entries)
        logged += entry.key.find(L"Version records outside their watch folder or archive skipped: 3") != std::wstring::npos;
    EXPECT_EQ(logged, 1u);
}

TEST(VersionRecords, ItemsBeforeTheFirstFolderAreSkipped) {
    resetState();
    const Folder folder = makeWatchFolder("Docs");
    // The first item has no folder field and no folder before it, so it has nowhere to go.
    writeItems({L"[||]{{root}}/early.txt[||]{{root}}/early.txt",
                L"[||]{{root}}/late.txt[||]{{root}}/late.txt[||]" + folder.path});
    ASSERT_TRUE(loadVersionRecords());
    EXPECT_EQ(versionCount(), 1u);
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    EXPECT_TRUE(versionRecordMap.count(folder.path + L"/late.txt"));
}

TEST(VersionRecords, DuplicatesCollapseOnlyWhenThePathIsTheSame) {
    resetState();
    const Folder folder = makeWatchFolder("Dup");
    makeFile(folder.archive + L"/v.txt", "1");
    makeFile(folder.archive + L"/V.txt", "2");
    ASSERT_TRUE(addVersionRecord(folder.path + L"/f.txt", folder.archive + L"/v.txt", L"", false));
    // Same source and same archived path: the second call still reports true but adds nothing.
    ASSERT_TRUE(addVersionRecord(folder.path + L"/f.txt", folder.archive + L"/v.txt", L"other", false));
    EXPECT_EQ(versionCount(), 1u);
    {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        // The first record stays, so its empty owner is not replaced by "other".
        EXPECT_EQ(versionRecordMap[folder.path + L"/f.txt"].begin()->second.owner, L"");  // the first stays
    }
    // Linux names are case-sensitive: V.txt is another archived file.
    ASSERT_TRUE(addVersionRecord(folder.path + L"/f.txt", folder.archive + L"/V.txt", L"", false));
    EXPECT_EQ(versionCount(), 2u);
}

TEST(VersionRecords, IsSameAsNewestVersionComparesWithTheNewestCopy) {
    resetState();
    const Folder folder = makeWatchFolder("Same");
    // Every content here is 7 bytes long, so size alone never tells them apart.
    const std::wstring source = makeFile(folder.path + L"/s.txt", "current", 1700000300);
    // A source with no versions is never the same as one.
    EXPECT_FALSE(isSameAsNewestVersion(source));
    ASSERT_TRUE(addVersionRecord(source, makeFile(folder.archive + L"/s ~ 0002.txt", "current", 1700000200), L"", false));
    // 0001 is added after 0002, so the newest copy is not simply the last one added.
    ASSERT_TRUE(addVersionRecord(source, makeFile(folder.archive + L"/s ~ 0001.txt", "old....", 1700000100), L"", false));
    ASSERT_TRUE(addVersionRecord(source, folder.archive + L"/s ~ 0003.txt", L"", true));  // unreadable: ignored
    // The missing 0003 is ignored, so 0002, the newest copy that exists, holds the same bytes as
    // the source.
    EXPECT_TRUE(isSameAsNewestVersion(source));
    makeFile(source, "changed", 1700000300);
    // Same size and same time as before, so only the bytes show the change.
    EXPECT_FALSE(isSameAsNewestVersion(source));
}

TEST(VersionRecords, FailedSaveKeepsTheOldFileAndTheChangedFlag) {
    resetState();
    // root is not stopped by the folder's mode bits, so the save could not fail.
    if (geteuid() == 0) GTEST_SKIP() << "needs a permission error";
    const Folder folder = makeWatchFolder("Keep");
    ASSERT_TRUE(addVersionRecord(folder.path + L"/k.txt", makeFile(folder.archive + L"/k.txt", "k"), L"", false));
    ASSERT_TRUE(saveVersionRecords());
    const std::string file = wideToUtf8(versionRecordsFilePath());
    const std::string saved = readTestFile(file);
    ASSERT_TRUE(addVersionRecord(folder.path + L"/k.txt", makeFile(folder.archive + L"/k2.txt", "k"), L"", false));
    const std::string metadataFolder = std::filesystem::path(file).parent_path();
    // A read-only records folder keeps the save from creating files there.
    chmod(metadataFolder.c_str(), 0500);
    EXPECT_FALSE(saveVersionRecords());
    // Restored before the checks so a failing check does not leave the folder unwritable for later
    // tests.
    chmod(metadataFolder.c_str(), 0700);
    EXPECT_TRUE(versionRecordsUnsaved());
    // The earlier file is left whole by the failed save.
    EXPECT_EQ(readTestFile(file), saved);
}

TEST(VersionRecords, AdditionsFromSeveralThreadsWhileSaving) {
    resetState();
    const Folder folder = makeWatchFolder("Threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads of 500 additions each, 2000 in all, none with an archived file on disk.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const std::wstring name = std::to_wstring(t) + L"-" + std::to_wstring(i);
                addVersionRecord(folder.path + L"/" + name, folder.archive + L"/" + name, L"", true);
            }
        });
    }
    // Whole writes and journal saves alternate while the threads are still adding.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(i % 2 ? saveVersionRecordChanges() : saveVersionRecords());
    for (std::thread& thread : threads) thread.join();
    // After the join, one last save takes what came after the final save of the loop.
    ASSERT_TRUE(saveVersionRecordChanges());
    ASSERT_TRUE(loadVersionRecords());
    // Every one of the 2000 additions reaches disk across the mix of whole writes and journal
    // entries.
    EXPECT_EQ(versionCount(), 2000u);
}

// Saves between whole writes go to the journal: a kill may tear its last
// entry or a disk damage one, and a kill between a whole write and the
// journal's removal leaves it to be read again over the file that holds it.
TEST(VersionRecords, TheJournalKeepsWhatCameBeforeABadEntryAndReadsAgainHarmlessly) {
    resetState();
    const Folder folder = makeWatchFolder("Journal");
    const std::wstring source = folder.path + L"/f.txt";
    // version(n) gives "f ~ 000n.txt" in the archive; n stays below 10 here.
    const auto version = [&](int n) { return folder.archive + L"/f ~ 000" + std::to_wstring(n) + L".txt"; };
    const auto versions = [&] {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        std::vector<std::wstring> paths;
        for (const auto& [path, record] : versionRecordMap[source]) paths.push_back(path);
        return paths;
    };
    ASSERT_TRUE(addVersionRecord(source, version(1), L"", true));
    ASSERT_TRUE(saveVersionRecords());
    // The whole file as it stands with version 1 only; the journal saves below leave it unchanged.
    const std::string records = readTestFile(wideToUtf8(versionRecordsFilePath()));
    for (int n : {2, 3}) {
        ASSERT_TRUE(addVersionRecord(source, version(n), L"", true));
        // Each change save appends one journal entry instead of rewriting the file.
        ASSERT_TRUE(saveVersionRecordChanges());
    }
    {
        std::lock_guard<std::mutex> lock(versionRecordMutex);  // deleted by the user
        versionRecordMap[source].erase(version(1));
        // The removal is noted so the next change save records it in the journal.
        noteVersionRecordChange(source, version(1));
    }
    ASSERT_TRUE(saveVersionRecordChanges());
    EXPECT_EQ(readTestFile(wideToUtf8(versionRecordsFilePath())), records);
    const std::string journalFile = wideToUtf8(versionRecordsJournalPath());
    const std::string journal = readTestFile(journalFile);
    // The journal is readable and writable by its owner only.
    EXPECT_EQ(std::filesystem::status(journalFile).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const size_t second = journal.find('\n') + 1, third = journal.find('\n', second) + 1;
    // Three entries, each ended by a newline, the last newline being the final byte.
    ASSERT_EQ(journal.find('\n', third), journal.size() - 1);
    ASSERT_TRUE(loadVersionRecords());
    // File plus journal: version 1 removed, 2 and 3 added.
    EXPECT_EQ(versions(), (std::vector<std::wstring>{version(2), version(3)}));

    // Cutting 9 bytes breaks the third entry, the removal of version 1, so it is dropped while the
    // two before it apply.
    ASSERT_TRUE(writeTestFile(journalFile, journal.substr(0, journal.size() - 9)));  // torn
    ASSERT_TRUE(loadVersionRecords());
    EXPECT_EQ(versions(), (std::vector<std::wstring>{version(1), version(2), version(3)}));
    // Nothing is appended after a torn entry: the next save writes the whole file.
    ASSERT_TRUE(addVersionRecord(source, version(4), L"", true));
    ASSERT_TRUE(saveVersionRecordChanges());
    // After the torn entry, the save wrote the whole file and removed the journal.
    EXPECT_FALSE(std::filesystem::exists(journalFile));
    ASSERT_TRUE(loadVersionRecords());
    // Versions 1 to 4: the torn removal never took effect.
    EXPECT_EQ(versions().size(), 4u);

    // Back to the file with version 1 alone, to replay the journal over it.
    ASSERT_TRUE(writeTestFile(wideToUtf8(versionRecordsFilePath()), records));
    std::string damaged = journal;
    // The byte 20 characters into the second entry is always changed, to 'B' if it was 'A' and to
    // 'A' otherwise.
    damaged[second + 20] = damaged[second + 20] == 'A' ? 'B' : 'A';
    ASSERT_TRUE(writeTestFile(journalFile, damaged));
    ASSERT_TRUE(loadVersionRecords());
    // Only the first entry, adding version 2, applies; the damaged second and the third after it
    // do not.
    EXPECT_EQ(versions(), (std::vector<std::wstring>{version(1), version(2)}));

    ASSERT_TRUE(writeTestFile(journalFile, journal));
    ASSERT_TRUE(loadVersionRecords());
    // The whole save writes versions 2 and 3 and removes the journal, as a fold does.
    ASSERT_TRUE(saveVersionRecords());
    EXPECT_FALSE(std::filesystem::exists(journalFile));
    // Puts back the journal as a kill before its removal would leave it.
    ASSERT_TRUE(writeTestFile(journalFile, journal));
    ASSERT_TRUE(loadVersionRecords());
    // The file already holds what the journal describes: the additions collapse as duplicates and
    // version 1 is already gone.
    EXPECT_EQ(versions(), (std::vector<std::wstring>{version(2), version(3)}));
    EXPECT_EQ(versionCount(), 2u);
}

// A kill between a fold's rename of the records and the journal's removal
// leaves a journal whose entries followed the old text: they must never
// apply to a later text that equals it (here: empty, every version gone,
// folded and killed at the same step again).
TEST(VersionRecords, AJournalLeftByAKilledFoldNeverAppliesAgain) {
#ifndef VARNHOLT_TEST_HOOKS
    // GTEST_SKIP returns from the test, so nothing below runs in builds without the hooks.
    GTEST_SKIP() << "needs the test builds' fail steps";
#endif
    resetState();
    const Folder folder = makeWatchFolder("Killed");
    startWithEmptyRecords();
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(addVersionRecord(folder.path + L"/f" + std::to_wstring(n), folder.archive + L"/f" + std::to_wstring(n),
                                     L"", true));
    // The three additions go into the journal over the empty file.
    ASSERT_TRUE(saveVersionRecordChanges());
    // The child is killed after the whole write was renamed into place and before the journal was
    // removed.
    runKilledAt("Whole Write Renamed:kill", [] { saveVersionRecords(); });
    ASSERT_TRUE(std::filesystem::exists(wideToUtf8(versionRecordsJournalPath())));
    ASSERT_TRUE(loadVersionRecords());
    // The file holds the three versions and the leftover journal adds nothing more.
    ASSERT_EQ(versionCount(), 3u);

    // The child removes every version and folds again, leaving an empty file, the same text the
    // first journal was written against, and a journal behind it.
    runKilledAt("Whole Write Renamed:kill", [] {
        eraseAllVersions();
        saveVersionRecordChanges();
        saveVersionRecords();
    });
    // Its return is not checked; only the count of what it loaded matters.
    loadVersionRecords();
    // None of the leftover entries is applied to the new empty file.
    EXPECT_EQ(versionCount(), 0u);
}

// While the whole file does not fit (a full disk), the changes go on into
// the journal as long as an entry fits; the fold is done once there is room.
TEST(VersionRecords, AFullDiskKeepsTheChangesInTheJournalUntilTheFoldHasRoom) {
#ifndef VARNHOLT_TEST_HOOKS
    GTEST_SKIP() << "needs the test builds' fail steps";
#endif
    resetState();
    const Folder folder = makeWatchFolder("Full");
    startWithEmptyRecords();
    const auto add = [&](int n) {
        ASSERT_TRUE(addVersionRecord(folder.path + L"/f", folder.archive + L"/f ~ 000" + std::to_wstring(n), L"", true));
    };
    add(1);
    ASSERT_TRUE(saveVersionRecords());
    const std::string records = readTestFile(wideToUtf8(versionRecordsFilePath()));
    // Set in this process, so every whole write fails until the variable changes.
    setenv("VARNHOLT_FAIL_STEP", "Whole Write:ENOSPC", 1);
    add(2);
    // The failed whole write still counts as saved, since the changes went into the journal.
    EXPECT_TRUE(saveVersionRecords());
    add(3);
    EXPECT_TRUE(saveVersionRecordChanges());
    // Not even an entry fits: the changes stay to be saved.
    setenv("VARNHOLT_FAIL_STEP", "Whole Write:ENOSPC,Append:ENOSPC", 1);
    add(4);
    EXPECT_FALSE(saveVersionRecordChanges());
    // Nothing was written, so the changes are still pending.
    EXPECT_TRUE(versionRecordsUnsaved());
    setenv("VARNHOLT_FAIL_STEP", "Whole Write:ENOSPC", 1);
    // Appends work again, so the pending additions go into the journal.
    EXPECT_TRUE(saveVersionRecordChanges());
    // The file is still the one from the first save: every later change is only in the journal.
    EXPECT_EQ(readTestFile(wideToUtf8(versionRecordsFilePath())), records);
    ASSERT_TRUE(loadVersionRecords());  // as a start after a kill
    // The file's one version and the journal's three.
    EXPECT_EQ(versionCount(), 4u);

    // With the fail steps gone the fold has room.
    unsetenv("VARNHOLT_FAIL_STEP");
    ASSERT_TRUE(saveVersionRecords());
    // A whole write that succeeds removes the journal.
    EXPECT_FALSE(std::filesystem::exists(wideToUtf8(versionRecordsJournalPath())));
    ASSERT_TRUE(loadVersionRecords());
    EXPECT_EQ(versionCount(), 4u);
}

TEST(VersionRecordsSelection, GroupMarksOneVersionOrClearsAll) {
    FileVersionMap group;
    for (const wchar_t* name : {L"/a/f ~ 0000.txt", L"/a/f ~ 0001.txt", L"/a/f ~ 0002.txt"})
        group[name] = FileVersionRecord{name, L"", true, true};
    selectGroupVersions(group, GroupSelection::Last);
    EXPECT_FALSE(group[L"/a/f ~ 0000.txt"].selected);
    EXPECT_FALSE(group[L"/a/f ~ 0001.txt"].selected);
    EXPECT_TRUE(group[L"/a/f ~ 0002.txt"].selected);
    selectGroupVersions(group, GroupSelection::First);
    EXPECT_TRUE(group[L"/a/f ~ 0000.txt"].selected);
    EXPECT_FALSE(group[L"/a/f ~ 0002.txt"].selected);
    selectGroupVersions(group, GroupSelection::Clear);
    for (const auto& [path, record] : group) EXPECT_FALSE(record.selected) << wideToUtf8(path);

    FileVersionMap empty;
    // An empty group is left as it is.
    selectGroupVersions(empty, GroupSelection::Last);
    EXPECT_TRUE(empty.empty());

    {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        versionRecordMap[L"/a/f.txt"] = group;
    }
    // This form looks sources up in the shared map, under its lock, and skips a missing one.
    selectGroupVersions({L"/a/f.txt", L"/a/missing.txt"}, GroupSelection::First);
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    EXPECT_TRUE(versionRecordMap[L"/a/f.txt"][L"/a/f ~ 0000.txt"].selected);
    // The missing source is not added to the map.
    EXPECT_EQ(versionRecordMap.count(L"/a/missing.txt"), 0u);
}

TEST(VersionRecords, NamesHoldingTheSeparatorsKeepEveryRecord) {
    resetState();
    // The folder name, file names and owner all hold the item separator or parts of it.
    const Folder folder = makeWatchFolder("w[||]f");
    const std::wstring names[] = {L"/a[||]b.txt", L"/c[|]d.txt", L"/e|f.txt", L"/z.txt"};
    for (const std::wstring& name : names) {
        const std::wstring archived = makeFile(folder.archive + name, "v");
        ASSERT_TRUE(addVersionRecord(folder.path + name, archived, L"app[||]x", false));
    }
    ASSERT_TRUE(saveVersionRecords());
    ASSERT_TRUE(loadVersionRecords());
    // No name was split at a separator: four records load.
    ASSERT_EQ(versionCount(), 4u);
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    for (const std::wstring& name : names) {
        const auto& versions = versionRecordMap.at(folder.path + name);
        EXPECT_EQ(versions.begin()->first, folder.archive + name);
        // The owner comes back whole, separator included.
        EXPECT_EQ(versions.begin()->second.owner, L"app[||]x");
    }
}

TEST(VersionRecords, LastVersionIsTheNewestCopyNotThePlainName) {
    FileVersionMap group;
    for (const wchar_t* name : {L"/a/f.txt", L"/a/f ~ 0001.txt", L"/a/f ~ 0002.txt", L"/a/g ~ x.txt"})
        group[name] = FileVersionRecord{name, L"", true, false};
    selectGroupVersions(group, GroupSelection::Last);
    // The copy with the highest number is the last version, not the plain name.
    EXPECT_TRUE(group[L"/a/f ~ 0002.txt"].selected);
    EXPECT_FALSE(group[L"/a/f.txt"].selected);
    selectGroupVersions(group, GroupSelection::First);
    // The plain name is the first version.
    EXPECT_TRUE(group[L"/a/f.txt"].selected);

    FileVersionMap stamped;
    // The hour is padded with a space in one stamp and is 17 in the other.
    for (const wchar_t* name : {L"/a/n", L"/a/n ~ 2026_01_09_ 7_05_03.042.", L"/a/n ~ 2026_01_09_17_05_03.042."})
        stamped[name] = FileVersionRecord{name, L"", true, false};
    selectGroupVersions(stamped, GroupSelection::Last);
    // The 17:05 copy is later than the space-padded 7:05 one.
    EXPECT_TRUE(stamped[L"/a/n ~ 2026_01_09_17_05_03.042."].selected);

    // Numbers go by their value; a " ~ " that holds no stamp is part of the name.
    FileVersionMap numbered;
    for (const wchar_t* name : {L"/a/m ~ 12.txt", L"/a/m ~ 12 ~ 9999.txt", L"/a/m ~ 12 ~ 10000.txt"})
        numbered[name] = FileVersionRecord{name, L"", true, false};
    selectGroupVersions(numbered, GroupSelection::Last);
    // 10000 is above 9999 by value, though it would sort below it as text.
    EXPECT_TRUE(numbered[L"/a/m ~ 12 ~ 10000.txt"].selected);
    selectGroupVersions(numbered, GroupSelection::First);
    EXPECT_TRUE(numbered[L"/a/m ~ 12.txt"].selected);
}
