/*
 * Tests the archive copier end to end on real folders: a file is written under the watch folder,
 * queued, and copied by runCopier into the archive, where each later change gets a numbered or
 * time-stamped name and a version record. The ArchiveTest fixture's helpers do the writing,
 * queueing and path building. The tests read and change shared engine state (copyQueue,
 * watchFolderMap, versionRecordMap, applicationStatsMap) only while holding the mutex that guards
 * each one. They steer the copier through hooks: free space, copy status, copy results and the
 * start of a comparison. Several tests call copyFileToArchive or buildArchiveTarget on an item
 * copied out of the queue, or block a thread, so that each step can be seen alone.
 */
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <numeric>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "archive_test_support.h"
#include "engine/backup_scan.h"
#include "engine/backup_set_folders.h"
#include "engine/backup_sets.h"
#include "engine/copy_comparisons.h"
#include "engine/storage_checker.h"
#include "foundation/archive_stamps.h"
#include "platform/file_copy.h"
#include "platform/folder_walk.h"

// The first change gets the plain name, keeping its sub-folder. Each later change takes the next
// four-digit number. The records are then saved and loaded back.
TEST_F(ArchiveTest, ChangedFileReachesArchiveWithSubFoldersAndNumberedVersions) {
    const std::wstring source = write(L"Work/Report.docx", "first");
    queue(source);
    ASSERT_TRUE(queued(source));
    runCopier();
    EXPECT_EQ(copyQueueCount(), 0u);
    // Letter case of the source is kept on Linux.
    EXPECT_EQ(read(archived(L"Work/Report.docx")), "first");

    // The plain name is taken by now, so "second!" goes to "Report ~ 0000.docx" and "third!!!" to
    // "Report ~ 0001.docx".
    write(L"Work/Report.docx", "second!");
    queue(source);
    runCopier();
    EXPECT_EQ(read(archived(L"Work/Report ~ 0000.docx")), "second!");
    write(L"Work/Report.docx", "third!!!");
    queue(source);
    runCopier();
    EXPECT_EQ(read(archived(L"Work/Report ~ 0001.docx")), "third!!!");

    // The expected list is in plain string order: " ~ 0000" sorts before ".docx" because a space
    // comes before a point.
    const std::vector<std::wstring> versions = versionsOf(source);
    EXPECT_EQ(versions, (std::vector<std::wstring>{archived(L"Work/Report ~ 0000.docx"),
                                                   archived(L"Work/Report ~ 0001.docx"),
                                                   archived(L"Work/Report.docx")}));
    // The version records were saved after the batch and load back.
    ASSERT_TRUE(loadVersionRecords());
    EXPECT_EQ(versionsOf(source).size(), 3u);
}

// A batch saves its versions without the history, a stop with nothing
// changed writes nothing, and a start after a kill finds every version.
TEST_F(ArchiveTest, ABatchWritesItsOwnVersionsOnlyAndAnIdleStopWritesNothing) {
    // 3000 history records make the records file large, so a rewrite of it shows up below in its
    // size, time stamp and inode.
    for (int i = 0; i < 3000; ++i) {
        const std::wstring name = L"old" + std::to_wstring(i) + L".txt";
        addVersionRecord(folders.watch + L"/" + name, archived(name), L"editor", true);
    }
    ASSERT_TRUE(saveVersionRecords());
    ASSERT_TRUE(loadVersionRecords());
    const std::string records = wideToUtf8(versionRecordsFilePath());
    // recordsState captures inode, size and modification time to the nanosecond, so a file
    // replaced by another, or written in place, gives a different tuple.
    const auto recordsState = [&] {
        struct stat info {};
        stat(records.c_str(), &info);
        return std::make_tuple(info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    };
    // metadataBytes adds up the regular files directly beside the records file, without recursing.
    // Anything a batch writes next to the file counts, not just the file itself.
    const auto metadataBytes = [&] {
        uintmax_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(records).parent_path()))
            bytes += entry.is_regular_file() ? entry.file_size() : 0;
        return bytes;
    };
    const auto started = recordsState();
    const uintmax_t startBytes = metadataBytes();
    // A save with nothing changed must leave the file untouched and add no bytes to its folder.
    ASSERT_TRUE(saveVersionRecords());
    EXPECT_EQ(recordsState(), started);
    EXPECT_EQ(metadataBytes(), startBytes);

    // One new file's batch must leave the records file as it was and add under 2048 bytes beside
    // it. That is far less than a rewritten 3000-record history would take.
    const std::wstring source = write(L"new.txt", "new");
    queue(source);
    runCopier();
    EXPECT_EQ(recordsState(), started);
    EXPECT_LT(metadataBytes() - startBytes, 2048u);
    // After a load, both the batch's new version and an old history record are found.
    ASSERT_TRUE(loadVersionRecords());
    EXPECT_EQ(versionsOf(source), std::vector<std::wstring>{archived(L"new.txt")});
    EXPECT_EQ(versionsOf(folders.watch + L"/old2999.txt").size(), 1u);

    // A clean stop writes them into the records file itself.
    ASSERT_TRUE(saveVersionRecords());
    // The clean save replaces the records file. After it the folder holds that file alone: the
    // total bytes equal the file's own size, so what the batch wrote beside it is gone.
    EXPECT_NE(recordsState(), started);
    EXPECT_EQ(metadataBytes(), std::filesystem::file_size(records));
    ASSERT_TRUE(loadVersionRecords());
    EXPECT_EQ(versionsOf(source).size(), 1u);
}

// A file without an extension and a file in a dotted folder first take plain names. Under the
// time-stamp option their next versions get stamped names. Overwrite and single-backup then write
// the plain name again.
TEST_F(ArchiveTest, CollisionOptionsNameTheSecondVersion) {
    const std::wstring source = write(L"notes", "one");
    const std::wstring dotted = write(L"v1.2/data.csv", "one");
    for (const std::wstring& path : {source, dotted}) queue(path);
    runCopier();
    ASSERT_TRUE(exists(archived(L"notes")));
    ASSERT_TRUE(exists(archived(L"v1.2/data.csv")));

    setOption(folders.watch, kCollisionAppendTimeStamp);
    write(L"notes", "two");
    write(L"v1.2/data.csv", "two");
    for (const std::wstring& path : {source, dotted}) queue(path);
    runCopier();
    // The pattern takes any prefix, then " ~ ", digit groups joined by underscores (the fourth may
    // start with a space), a point and three digits, and last a point followed by "csv" or by
    // nothing.
    const std::wregex stamped(LR"(.* ~ \d{4}_\d{2}_\d{2}_[ \d]\d_\d{2}_\d{2}\.\d{3}\.(csv)?)");
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(wideToUtf8(folders.archive)))
        if (entry.is_regular_file()) names.push_back(utf8ToWide(entry.path().string()));
    size_t stampedCount = 0;
    // regex_match has to match the whole path. The count is 2 only if both new versions carry the
    // stamp and neither plain copy does.
    for (const std::wstring& name : names) stampedCount += std::regex_match(name, stamped);
    EXPECT_EQ(stampedCount, 2u);
    // No point in the name: the stamp is followed by a point and nothing else;
    // a dotted folder never takes the stamp.
    for (const std::wstring& name : names) {
        if (name.find(L"notes ~ ") != std::wstring::npos) {
            EXPECT_EQ(name.back(), L'.');
        }
        // Every copy under v1.2 other than the plain data.csv must put the stamp after "data". The
        // point in the folder name is never taken as the extension's point.
        if (name.find(L"data.csv") == std::wstring::npos && name.find(L"v1.2/") != std::wstring::npos) {
            EXPECT_NE(name.find(L"data ~ "), std::wstring::npos);
        }
    }

    // Each pass reads back its own content under the plain name, so neither option adds a version
    // record.
    for (int32_t option : {kCollisionOverwrite, kCollisionSingleBackup}) {
        setOption(folders.watch, option);
        const std::string content = "plain " + std::to_string(option);
        write(L"notes", content);
        queue(source);
        runCopier();
        EXPECT_EQ(read(archived(L"notes")), content);
    }
    EXPECT_EQ(versionsOf(source).size(), 2u);  // the plain name and the stamped one
}

// A large file that only its bytes tell from its newest version is compared
// apart: the batch and the next one go on meanwhile.
TEST_F(ArchiveTest, ALargeFilesComparisonHoldsUpNoCopy) {
    const std::string content(kLongComparisonBytes, 'b');
    const std::wstring big = write(L"big.bin", content), small = write(L"small.txt", "one");
    queue(big);
    queue(small);
    runCopier();
    ASSERT_EQ(versionsOf(big).size(), 1u);
    std::atomic<bool> held{false}, released{false};
    EngineHooks hooks = engineHooks();
    // The hook spins in place until released is set. This holds the comparison thread, so the test
    // can show other copies finishing meanwhile.
    hooks.comparisonStarting = [&](const std::wstring&) {
        held = true;
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    setEngineHooks(hooks);
    write(L"big.bin", content);  // saved again, unchanged
    queue(big);
    runCopier();
    // held turning true shows the comparison began on a thread of its own: runCopier has returned
    // while the hook still spins.
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    write(L"small.txt", "two");
    queue(small);
    runCopier();
    // small.txt's change is archived as 0000 while big.bin is still listed, once, among the files
    // awaiting comparison.
    EXPECT_EQ(read(archived(L"small ~ 0000.txt")), "two");
    EXPECT_EQ(filesAwaitingComparison().size(), 1u);
    released = true;
    // Once released, the comparison finds the bytes equal: the queue empties and big.bin still has
    // just its one version.
    ASSERT_TRUE(waitUntil([] { return filesAwaitingComparison().empty(); }));
    EXPECT_EQ(copyQueueCount(), 0u);
    EXPECT_EQ(versionsOf(big).size(), 1u);

    // Changed in its last byte: queued again and copied.
    std::string changed = content;
    // Only the last byte differs, so the comparison has to read to the very end to see the change.
    changed.back() = 'c';
    write(L"big.bin", changed);
    queue(big);
    runCopier();
    // The copy comes from a later batch, so runCopier is called again once no comparison is
    // pending. It is numbered 0000.
    ASSERT_TRUE(waitUntil([] { return filesAwaitingComparison().empty(); }));
    runCopier();
    EXPECT_EQ(versionsOf(big).size(), 2u);
    EXPECT_EQ(read(archived(L"big ~ 0000.bin")), changed);
}

TEST_F(ArchiveTest, UnchangedResaveIsDoneAtOnceWhileABackupItemIsCopied) {
    const std::wstring source = write(L"a.txt", "same");
    queue(source);
    runCopier();
    ASSERT_EQ(versionsOf(source).size(), 1u);
    // A fresh modification time with the same bytes makes the file look changed again.
    std::filesystem::last_write_time(wideToUtf8(source), std::filesystem::file_time_type::clock::now());

    std::vector<std::pair<std::wstring, int32_t>> reported;
    std::wstring reportedCopy;
    BackupCopyHooks hooks;
    hooks.recordCopyResult = [&](const std::wstring& path, const std::wstring& copy, int32_t code) {
        reported.emplace_back(path, code);
        reportedCopy = copy;
    };
    setBackupCopyHooks(hooks);
    {
        // An application record for "editor" is set up so that its failureCount can be checked
        // after the copy.
        std::lock_guard<std::mutex> lock(statisticsMutex);
        applicationStatsMap[L"editor"] = ApplicationRecord{};
        applicationStatsMap[L"editor"].changeCount = 2;
    }
    queue(source);
    CopyQueueItem item;
    {
        std::lock_guard<std::mutex> lock(copyQueueMutex);
        // The item is copied out and the queue cleared, so the list points only at this local copy
        // and no other pass can take it.
        item = copyQueue.at(source);
        copyQueue.clear();
    }
    CopyWorkList list;
    list.items.push_back(&item);
    copyFileToArchive(list);
    // Its newest version holds it: done, neither failed nor tried again.
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(item.state, kCopyStateCopied);
    EXPECT_EQ(item.attemptCount, 0u);
    // attemptCount 0 and finished false: the item is neither tried again nor counted as given up.
    EXPECT_FALSE(item.finished);
    // The result hook still hears kBackupResultCopied, naming the existing archived a.txt in
    // pathKey form as the copy.
    EXPECT_EQ(reported, (std::vector<std::pair<std::wstring, int32_t>>{{source, kBackupResultCopied}}));
    EXPECT_EQ(reportedCopy, pathKey(archived(L"a.txt")));
    EXPECT_FALSE(exists(archived(L"a ~ 0000.txt")));
    {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        EXPECT_EQ(watchFolderMap.at(folders.watch).givenUpCount, 0u);
    }
    {
        std::lock_guard<std::mutex> lock(statisticsMutex);
        EXPECT_EQ(applicationStatsMap[L"editor"].failureCount, 0u);
    }

    // Queued with "BACKUP", the same unchanged bytes do get a copy of their own, at "a ~
    // 0000.txt".
    queue(source, L"BACKUP");
    runCopier();
    EXPECT_EQ(read(archived(L"a ~ 0000.txt")), "same");
    EXPECT_EQ(reported.back(), (std::pair<std::wstring, int32_t>{source, kBackupResultCopied}));
}

// A build's output deleted after its change: nothing to archive, at once.
TEST_F(ArchiveTest, AFileGoneBeforeItsCopyIsDoneAtOnceNeitherTriedAgainNorGivenUp) {
    const std::wstring gone = write(L"build/gone.o", "x");
    queue(gone);
    CopyQueueItem item;
    {
        std::lock_guard<std::mutex> lock(copyQueueMutex);
        item = copyQueue.at(gone);
        copyQueue.clear();
    }
    // The item leaves the queue before the file is deleted, so copyFileToArchive meets a queued
    // path that no longer exists.
    std::filesystem::remove(wideToUtf8(gone));
    std::vector<int32_t> reported;
    BackupCopyHooks hooks;
    hooks.recordCopyResult = [&](const std::wstring&, const std::wstring&, int32_t code) { reported.push_back(code); };
    setBackupCopyHooks(hooks);
    CopyWorkList list;
    list.items.push_back(&item);
    copyFileToArchive(list);
    // The hooks are cleared while reported is still alive, because the hook captures it by
    // reference.
    setBackupCopyHooks({});
    EXPECT_EQ(item.attemptCount, 0u) << "tried again";
    EXPECT_TRUE(reported.empty()) << "given up";
    std::lock_guard<std::mutex> lock(watchFolderMutex);
    EXPECT_EQ(watchFolderMap.at(folders.watch).givenUpCount, 0u);
}

// Of the eight changes handed to archiveChangedFile, only ok.txt may be queued.
TEST_F(ArchiveTest, FilterSkipsWhatMustNotBeArchived) {
    // The archive inside the watch folder: its copies never come back.
    const std::wstring inner = folders.watch + L"/Inner";
    addFolder(folders.watch, inner, kCollisionAppendVersion);
    const std::wstring kept = write(L"ok.txt", "x");
    const std::wstring excludedExtension = write(L"scratch.tmp", "x");
    const std::wstring restoring = write(L"restored.txt", "x");
    const std::wstring inArchive = write(L"Inner/ok.txt", "x");
    const std::wstring temporary = write(L".varnholt-copy-abc.tmp", "x");
    const std::wstring outside = utf8ToWide(makeTestFolder("outside")) + L"/x.txt";
    writeTestFile(wideToUtf8(outside), "x");
    const std::wstring folderPath = folders.watch + L"/Sub";
    std::filesystem::create_directories(wideToUtf8(folderPath));
    FileState restored;
    // The file's current state is registered as a restore's own write, so a change in exactly that
    // state is passed over.
    ASSERT_TRUE(readFileState(restoring, restored));
    addRestoredWrite(restoring, restored);  // a restore's own write
    archiveChangedFile({{kept, L"a"}, {excludedExtension, L"a"}, {restoring, L"a"}, {inArchive, L"a"},
                        {temporary, L"a"}, {outside, L"a"}, {folderPath, L"a"}, {folders.watch + L"/gone.txt", L"a"}});
    EXPECT_EQ(copyQueueCount(), 1u);
    EXPECT_TRUE(queued(kept));
    // New content no longer matches the registered state, so the file is queued again.
    write(L"restored.txt", "edited since");
    queue(restoring);
    EXPECT_TRUE(queued(restoring));
    removeRestoredWrites({{restoring, restored}});

    // A plain Folder entry archives direct children only; Exclude inside wins.
    const std::wstring flatWatch = utf8ToWide(makeTestFolder("flat"));
    // flatWatch is a Folder-type entry with an archive of its own. Its skip sub-folder is an
    // Exclude entry with no archive.
    addFolder(flatWatch, folders.archive + L"/flat", kCollisionAppendVersion, kFolderTypeFolder);
    addFolder(flatWatch + L"/skip", L"", kCollisionAppendVersion, kFolderTypeExclude);
    std::filesystem::create_directories(wideToUtf8(flatWatch + L"/deep"));
    std::filesystem::create_directories(wideToUtf8(flatWatch + L"/skip"));
    for (const char* name : {"/top.txt", "/deep/low.txt", "/skip/no.txt"})
        writeTestFile(wideToUtf8(flatWatch) + name, "x");
    archiveChangedFile({{flatWatch + L"/top.txt", L""}, {flatWatch + L"/deep/low.txt", L""}, {flatWatch + L"/skip/no.txt", L""}});
    EXPECT_TRUE(queued(flatWatch + L"/top.txt"));
    EXPECT_FALSE(queued(flatWatch + L"/deep/low.txt"));
    EXPECT_FALSE(queued(flatWatch + L"/skip/no.txt"));

    // A folder whose archive is missing gets no context and no items: its
    // change waits for the archive's return.
    const std::wstring missing = utf8ToWide(makeTestFolder("missing"));
    // kProblemArchiveMissing is set by hand under watchFolderMutex, as the storage check would set
    // it.
    addFolder(missing, missing + L"-archive", kCollisionAppendVersion);
    {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        watchFolderMap.at(missing).problemFlags = kProblemArchiveMissing;
    }
    writeTestFile(wideToUtf8(missing) + "/m.txt", "x");
    queue(missing + L"/m.txt");
    std::wstring root;
    // archiveContextOf fails for the folder, the file is not queued, and takeFilesAwaitingArchive
    // hands back the one held change.
    EXPECT_FALSE(archiveContextOf(missing, root));
    EXPECT_FALSE(queued(missing + L"/m.txt"));
    const std::vector<ChangedFile> waiting = takeFilesAwaitingArchive(missing);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].path, missing + L"/m.txt");
}

TEST_F(ArchiveTest, ArchiveNamesUnderEveryCollisionOption) {
    const std::wstring source = write(L"Docs/Work/report.docx", "x");
    queue(source);
    CopyQueueItem item;
    {
        std::lock_guard<std::mutex> lock(copyQueueMutex);
        item = copyQueue.at(source);
    }
    std::wstring builtSource, target;
    // buildArchiveTarget fills target and records the same path in the item's finalTargetPath.
    ASSERT_TRUE(buildArchiveTarget(item, builtSource, target));
    EXPECT_EQ(target, archived(L"Docs/Work/report.docx"));
    EXPECT_EQ(item.finalTargetPath, target);

    // A retry keeps the name of its first attempt, even once the plain name exists.
    std::filesystem::create_directories(wideToUtf8(folders.archive + L"/Docs/Work"));
    ASSERT_TRUE(writeTestFile(wideToUtf8(target), "older version"));
    ASSERT_TRUE(buildArchiveTarget(item, builtSource, target));
    EXPECT_EQ(target, archived(L"Docs/Work/report.docx"));
    item.finalTargetPath.clear();
    // With finalTargetPath cleared, the name is worked out afresh. The plain file now exists, so
    // 0000 is chosen.
    ASSERT_TRUE(buildArchiveTarget(item, builtSource, target));
    EXPECT_EQ(target, archived(L"Docs/Work/report ~ 0000.docx"));

    // All thousand four-digit numbers taken: the numbers go on.
    for (int n = 0; n < 1000; ++n) {
        // n runs from 0 to 999 and fills "report ~ 0000" through "report ~ 0999", so the next free
        // number is 1000.
        char name[64];
        std::snprintf(name, sizeof name, "/Docs/Work/report ~ %04d.docx", n);
        writeTestFile(wideToUtf8(folders.archive) + name, "v");
    }
    item.finalTargetPath.clear();
    ASSERT_TRUE(buildArchiveTarget(item, builtSource, target));
    EXPECT_EQ(target, archived(L"Docs/Work/report ~ 1000.docx"));

    // A started item is left as it is; a folder no longer listed has no name.
    item.state = kCopyStateStarted;
    item.finalTargetPath = L"/kept";
    ASSERT_TRUE(buildArchiveTarget(item, builtSource, target));
    EXPECT_EQ(item.finalTargetPath, L"/kept");
    item.sourcePath = L"/nowhere/x.txt";
    EXPECT_FALSE(buildArchiveTarget(item, builtSource, target));
}

TEST_F(ArchiveTest, DiskFullCopiesNothingAndFailsTheItem) {
    const std::wstring source = write(L"big.bin", std::string(4096, 'b'));
    // The free-space hook reports 100 bytes, less than the 4096-byte file, so every attempt is
    // refused.
    setFreeSpaceFunction([](const std::wstring&, uint64_t& bytes) {
        bytes = 100;
        return true;
    });
    std::vector<int32_t> statuses;
    BackupCopyHooks hooks;
    hooks.setCopyStatus = [&](const std::wstring&, int32_t status) {
        statuses.push_back(status);
        return true;
    };
    setBackupCopyHooks(hooks);
    queue(source, L"BACKUP");
    runCopier();
    EXPECT_FALSE(exists(archived(L"big.bin")));
    EXPECT_TRUE(std::filesystem::is_empty(wideToUtf8(folders.archive)));
    // setCopyStatus is called kMaxCopyAttempts times, and the archive folder stays empty.
    ASSERT_EQ(statuses.size(), kMaxCopyAttempts);
    EXPECT_EQ(statuses.front(), 3);
    EXPECT_TRUE(versionsOf(source).empty());  // the backup's own bookkeeping took it

    setFreeSpaceFunction([](const std::wstring&, uint64_t&) { return false; });  // unreadable: copy anyway
    queue(source, L"BACKUP");
    runCopier();
    EXPECT_TRUE(exists(archived(L"big.bin")));
    EXPECT_EQ(statuses.back(), 4);
}

TEST_F(ArchiveTest, ChangesRefusedForLackOfRoomWaitUntilAStorageCheckFindsRoom) {
    installArchiveHooks();
    const std::wstring small = write(L"small.txt", "s"), big = write(L"big.bin", std::string(8192, 'b'));
    // room starts at 0, so the first batch copies neither file.
    std::atomic<uint64_t> room{0};
    setFreeSpaceFunction([&](const std::wstring&, uint64_t& bytes) { return (bytes = room.load()), true; });
    queue(small);
    queue(big);
    runCopier();
    EXPECT_FALSE(exists(archived(L"small.txt")) || exists(archived(L"big.bin")));
    std::set<std::wstring> logged;
    // The storage check takes both files out of the queue and logs the full disk once.
    checkWatchFolderStorage(logged);
    EXPECT_FALSE(queued(small) || queued(big));
    EXPECT_EQ(logCount(L"The archive disk is full"), 1u);

    room = 1000;  // room for one file: it goes on, the other waits
    checkWatchFolderStorage(logged);
    // 1000 bytes fits the 1-byte small.txt but not the 8192-byte big.bin.
    runCopier();
    EXPECT_EQ(read(archived(L"small.txt")), "s");
    EXPECT_FALSE(exists(archived(L"big.bin")));
    // No "archiving resumed" line appears while big.bin still waits. It appears once, after 1 <<
    // 20 (1048576) bytes let big.bin through, and the full-disk line is still counted once.
    EXPECT_EQ(logCount(L"archiving resumed"), 0u);
    room = 1 << 20;
    checkWatchFolderStorage(logged);
    runCopier();
    EXPECT_EQ(read(archived(L"big.bin")), std::string(8192, 'b'));
    EXPECT_EQ(logCount(L"The archive disk is full"), 1u);
    EXPECT_EQ(logCount(L"archiving resumed"), 1u);
    expectArchiveAgrees();
}

TEST_F(ArchiveTest, ABackupsStopDropsOnlyItsOwnItemsAndStopsNoLaterCopy) {
    setCancelRequest(CancelTask::Backup, true);  // left set by a backup that ended
    const std::wstring source = write(L"later.txt", "x");
    // A Backup cancel request left over from before does not stop a plain change's copy.
    queue(source);
    runCopier();
    EXPECT_TRUE(exists(archived(L"later.txt")));
    EXPECT_TRUE(setCancelRequest(CancelTask::Backup, false));

    // A backup's request stops the batches running now, a restore's none.
    std::atomic<int>* running = acquireBatchCancel();
    // Traced: the batch acquired first stays 0 under the Restore request and becomes 1 under the
    // Backup request. A batch acquired afterwards starts at 0.
    setCancelRequest(CancelTask::Restore, true);
    EXPECT_EQ(running->load(), 0);
    setCancelRequest(CancelTask::Backup, true);
    EXPECT_EQ(running->load(), 1);
    std::atomic<int>* next = acquireBatchCancel();
    EXPECT_EQ(next->load(), 0);
    releaseBatchCancel(running);
    releaseBatchCancel(next);

    // A cancelled batch drops the backup's items; an ordinary change is copied.
    const std::wstring dropped = write(L"dropped.txt", "x");
    const std::wstring edited = write(L"edited.txt", "x");
    queue(dropped, L"BACKUP");
    queue(edited);
    CopyQueueItem backupItem, changeItem;
    {
        std::lock_guard<std::mutex> lock(copyQueueMutex);
        backupItem = copyQueue.at(dropped);
        changeItem = copyQueue.at(edited);
    }
    std::atomic<int> cancelled{1};
    CopyWorkList list;
    list.items = {&backupItem, &changeItem};
    list.cancel = &cancelled;
    copyFileToArchive(list);
    EXPECT_FALSE(exists(archived(L"dropped.txt")));
    EXPECT_EQ(changeItem.state, kCopyStateCopied);
    EXPECT_TRUE(exists(archived(L"edited.txt")));
}

TEST_F(ArchiveTest, ProgressSetsReachOneNearCompletion) {
    std::vector<std::wstring> paths;
    // p1 is written twice, so the five paths give four files of 4 bytes each: 16 total bytes and
    // four progress values.
    for (const wchar_t* name : {L"p1", L"p2", L"p3", L"p4", L"p1"}) paths.push_back(write(name, "1234"));
    ASSERT_TRUE(startProgressSet(paths));
    EXPECT_EQ(progressSnapshot().totalBytes, 16u);
    EXPECT_EQ(progressSnapshot().values.size(), 4u);
    // Three files done make 12 of 16 bytes, a ratio of 0.75.
    for (int i = 0; i < 3; ++i) onCopyProgress(CopyProgress{4, 4, paths[i], paths[i]});
    EXPECT_DOUBLE_EQ(progressSnapshot().ratio, 0.75);
    // p4 is half copied, 2 of its 4 bytes, so the ratio is (12 + 2) / 16 = 0.875 and previousRatio
    // keeps 0.75.
    onCopyProgress(CopyProgress{100, 50, paths[3], paths[3]});
    EXPECT_DOUBLE_EQ(progressSnapshot().ratio, 0.875);
    EXPECT_DOUBLE_EQ(progressSnapshot().previousRatio, 0.75);
    // At 95 of 100, p4 would give about 15.8 of 16 bytes, yet 1.0 is expected. The set is counted
    // as done and emptied, so totalBytes is 0.
    onCopyProgress(CopyProgress{100, 95, paths[3], paths[3]});
    EXPECT_DOUBLE_EQ(progressSnapshot().ratio, 1.0);
    EXPECT_DOUBLE_EQ(progressSnapshot().previousRatio, 1.0);
    EXPECT_EQ(progressSnapshot().totalBytes, 0u);

    // A file outside the global set moves its folder's set, which empties when done.
    const std::wstring other = write(L"f.txt", "12");
    {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        WatchFolderEntry& entry = watchFolderMap.at(folders.watch);
        // The folder's set holds f.txt at 0 and g.txt already at 1, with 3 bytes in all. f.txt's
        // 2-of-2 report finishes it, so the set empties with ratio 1.0 and a total of 0.
        entry.progressSet = {{other, 0.0}, {folders.watch + L"/g.txt", 1.0}};
        entry.totalByteCount = 3;
    }
    EXPECT_EQ(onCopyProgress(CopyProgress{2, 2, other, other}), CopyProgressAnswer::Continue);
    {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        const WatchFolderEntry& entry = watchFolderMap.at(folders.watch);
        EXPECT_TRUE(entry.progressSet.empty());
        EXPECT_DOUBLE_EQ(entry.progressRatio, 1.0);
        EXPECT_EQ(entry.totalByteCount, 0u);
    }
    // With the application no longer running, a progress report answers Cancel.
    setApplicationRunning(false);
    EXPECT_EQ(onCopyProgress(CopyProgress{2, 1, other, other}), CopyProgressAnswer::Cancel);
}

TEST_F(ArchiveTest, ArchivePreparationAndConsistencyScan) {
    // The watch folder's last component is appended to the archive root. The second case shows
    // that a root already ending in "Docs/" gives "/a/Docs", not "/a/Docs/Docs".
    EXPECT_EQ(archiveFolderFor(L"/w/Docs", L"/a"), L"/a/Docs");
    EXPECT_EQ(archiveFolderFor(L"/w/Docs", L"/a/Docs/"), L"/a/Docs");
    {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        watchFolderMap.at(folders.watch).problemFlags = kProblemArchiveMissing;
    }
    // configurationSaved is set so the test can see prepareArchiveThread clear it.
    configurationSaved = true;
    int rebuilt = 0;
    EngineHooks hooks;
    hooks.startWatchFolderThreads = [&] { ++rebuilt; };
    setEngineHooks(hooks);
    // A new root gives the entry the archive path ".../new/Watch", clears its problem flags,
    // creates the folder and starts the watch-folder threads once through the hook.
    prepareArchiveThread(folders.watch, folders.archive + L"/new");
    {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        EXPECT_EQ(watchFolderMap.at(folders.watch).archivePath, folders.archive + L"/new/Watch");
        EXPECT_EQ(watchFolderMap.at(folders.watch).problemFlags, 0u);
    }
    EXPECT_TRUE(std::filesystem::is_directory(wideToUtf8(folders.archive + L"/new/Watch")));
    EXPECT_EQ(rebuilt, 1);
    EXPECT_FALSE(configurationSaved);
    prepareArchiveThread(L"/not/listed", folders.archive);  // nothing happens
    prepareArchiveThread(folders.watch, L"?/x");            // never a relative path
    // Neither of the two calls above reached the hook: rebuilt stays 1.
    EXPECT_EQ(rebuilt, 1);

    const std::wstring source = write(L"c.txt", "x");
    queue(source);
    runCopier();
    ASSERT_EQ(versionsOf(source).size(), 1u);
    // checkArchiveInstances returns how many copies it found missing: 0 at first, then 1 once the
    // only version is deleted, with one log line naming it.
    EXPECT_EQ(checkArchiveInstances(folders.watch), 0u);
    std::filesystem::remove(wideToUtf8(versionsOf(source)[0]));
    EXPECT_EQ(checkArchiveInstances(folders.watch), 1u);
    EXPECT_EQ(logCount(L"Archive instance missing for file: " + versionsOf(source)[0]), 1u);

    // A set variable expands to its value and an unset one to "?".
    unsetenv("VARNHOLT_UNSET_NAME");
    setenv("VARNHOLT_SET_NAME", "/v", 1);
    EXPECT_EQ(expandPathPlaceholders(L"{{VARNHOLT_SET_NAME}}/a/{{VARNHOLT_UNSET_NAME}}/b"), L"/v/a/?/b");
}

TEST_F(ArchiveTest, VersionsArchivedWhileABackupRunsAreRecordedButTheBackupsOwnCopiesAreNot) {
    const std::wstring edited = write(L"edited.txt", "x");
    const std::wstring backedUp = write(L"s.txt", "x");
    // The current backup set lists another file only. The copy-status hook answers true only for
    // s.txt.
    startCurrentBackupSet(L"set");
    addCurrentBackupSetFile(L"/elsewhere/other.txt");
    BackupCopyHooks hooks;
    hooks.setCopyStatus = [backedUp](const std::wstring& source, int32_t) { return source == backedUp; };
    setBackupCopyHooks(hooks);
    queue(edited);
    queue(backedUp, L"BACKUP");
    runCopier();
    EXPECT_TRUE(exists(archived(L"edited.txt")));
    EXPECT_EQ(versionsOf(edited).size(), 1u);
    EXPECT_TRUE(exists(archived(L"s.txt")));
    // s.txt is copied into the archive yet gets no version record, while edited.txt gets one.
    EXPECT_TRUE(versionsOf(backedUp).empty());
    clearCurrentBackupSet();
}

TEST_F(ArchiveTest, AMissingArchiveIsNeverMadeAgainAndItsFilesWaitForItsReturn) {
    const std::wstring root = utf8ToWide(makeTestFolder("unplugged"));
    const std::wstring watch = root + L"/Docs";
    const std::wstring archive = root + L"/drive/Docs";
    std::filesystem::create_directories(wideToUtf8(watch));
    std::filesystem::create_directories(wideToUtf8(archive));
    addFolder(watch, archive, kCollisionAppendVersion);
    const std::wstring source = watch + L"/a.txt";
    ASSERT_TRUE(writeTestFile(wideToUtf8(source), "one"));
    queue(source);
    // The file is queued while the archive exists, then the archive's drive folder is removed, so
    // the copier meets a missing archive.
    std::filesystem::remove_all(wideToUtf8(root + L"/drive"));  // the drive is unplugged
    runCopier();
    // The copier does not create the drive folder again: it sets kProblemArchiveMissing instead.
    EXPECT_FALSE(exists(root + L"/drive"));
    EXPECT_TRUE(versionsOf(source).empty());
    {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        EXPECT_TRUE(watchFolderMap.at(watch).problemFlags & kProblemArchiveMissing);
    }
    // The waiting file outlives a restart.
    EXPECT_TRUE(saveCopyQueue());
    EXPECT_TRUE(exists(copyQueueFilePath()));
    std::filesystem::remove(wideToUtf8(copyQueueFilePath()));

    // The drive comes back: the Storage Checker prepares the archive and the file is archived.
    std::filesystem::create_directories(wideToUtf8(archive));
    installArchiveHooks();
    std::set<std::wstring> logged;
    checkWatchFolderStorage(logged);
    // The storage check queues the file on another thread, so this loop polls up to 10000 times a
    // millisecond apart, about ten seconds at most.
    for (int i = 0; i < 10000 && !queued(source); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(queued(source));
    runCopier();
    EXPECT_EQ(read(archive + L"/a.txt"), "one");
    EXPECT_EQ(versionsOf(source).size(), 1u);
}

TEST_F(ArchiveTest, ANumberFreedByADeletionNeverMakesAnOlderCopyTheNewest) {
    const std::wstring source = write(L"n.txt", "new");
    ASSERT_TRUE(writeTestFile(wideToUtf8(archived(L"n.txt")), "plain"));
    ASSERT_TRUE(writeTestFile(wideToUtf8(archived(L"n ~ 0000.txt")), "old 0"));
    ASSERT_TRUE(writeTestFile(wideToUtf8(archived(L"n ~ 0002.txt")), "old 2"));  // 0001 was deleted
    for (const wchar_t* name : {L"n.txt", L"n ~ 0000.txt", L"n ~ 0002.txt"})
        ASSERT_TRUE(addVersionRecord(source, archived(name), L"", false));
    // 0001 is free but lies below 0002, so the new version takes 0003, and findArchivedVersion
    // names 0003 as the newest copy.
    queue(source);
    runCopier();
    EXPECT_FALSE(exists(archived(L"n ~ 0001.txt")));
    EXPECT_EQ(read(archived(L"n ~ 0003.txt")), "new");
    EXPECT_EQ(findArchivedVersion(source, archived(L"n.txt")), archived(L"n ~ 0003.txt"));
    // Past four digits the highest number is still the newest.
    const std::wstring equal = write(L"r.txt", "same");
    // Numbers are compared as numbers: as text "10000" sorts before "9999", yet 10000 is found as
    // the newest.
    ASSERT_TRUE(writeTestFile(wideToUtf8(archived(L"r ~ 9999.txt")), "older"));
    ASSERT_TRUE(writeTestFile(wideToUtf8(archived(L"r ~ 10000.txt")), "same"));
    EXPECT_EQ(findArchivedVersion(equal, archived(L"r.txt")), archived(L"r ~ 10000.txt"));
}

// A version's number comes from the file's own versions, however many other
// files its archive folder holds; copies whose records were lost are never
// overwritten: the number moves on to a free name.
TEST_F(ArchiveTest, NumberingAVersionNeverListsTheArchiveFolder) {
    const std::wstring source = write(L"a.txt", "1");
    for (const char* content : {"1", "2"}) {
        write(L"a.txt", content);
        queue(source);
        runCopier();
    }
    // 2000 files that do not belong to a.txt fill the archive folder, while a.txt has a.txt and
    // 0000.
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(writeTestFile(wideToUtf8(archived(L"other" + std::to_wstring(i))), ""));
    write(L"a.txt", "3");
    queue(source);
    // Naming version 3 may walk fewer than 100 entries, so the number cannot come from a listing
    // of those 2000.
    const uint64_t walkedBefore = walkedEntryCount();
    runCopier();
    EXPECT_LT(walkedEntryCount() - walkedBefore, 100u);
    EXPECT_EQ(read(archived(L"a ~ 0001.txt")), "3");
    {
        // Without records, only the files on disk show what is taken: a.txt, 0000 and 0001.
        // Version 4 therefore lands at 0002, and the three older copies read back unchanged.
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        versionRecordMap.clear();
    }
    write(L"a.txt", "4");
    queue(source);
    runCopier();
    EXPECT_EQ(read(archived(L"a.txt")), "1");
    EXPECT_EQ(read(archived(L"a ~ 0000.txt")), "2");
    EXPECT_EQ(read(archived(L"a ~ 0001.txt")), "3");
    EXPECT_EQ(read(archived(L"a ~ 0002.txt")), "4");
}

// A copy deleted by hand is reported once and leaves the records at the next
// save; many at once give a bounded number of lines; an archive that is away
// (a drive unplugged) is no reason to report or forget anything.
TEST_F(ArchiveTest, AMissingCopyIsReportedOnceAndLeavesTheRecords) {
    const std::wstring source = write(L"c.txt", "1");
    for (const char* content : {"1", "2", "3"}) {
        write(L"c.txt", content);
        queue(source);
        runCopier();
    }
    ASSERT_EQ(versionsOf(source).size(), 3u);
    const std::wstring gone = archived(L"c ~ 0000.txt");
    std::filesystem::remove(wideToUtf8(gone));
    const std::string away = wideToUtf8(folders.archive) + ".away";
    // With the whole archive renamed away, the check reports nothing missing.
    std::filesystem::rename(wideToUtf8(folders.archive), away);
    EXPECT_EQ(checkArchiveInstances(folders.watch), 0u);
    std::filesystem::rename(away, wideToUtf8(folders.archive));
    // Back in place, the deleted copy is counted once, and the next check reports 0.
    EXPECT_EQ(checkArchiveInstances(folders.watch), 1u);
    EXPECT_EQ(checkArchiveInstances(folders.watch), 0u);
    EXPECT_EQ(logCount(L"Archive instance missing for file: " + gone), 1u);
    ASSERT_TRUE(saveVersionRecords());
    ASSERT_TRUE(loadVersionRecords());
    // After a save and a load, the lost 0000 is gone from the records, leaving 0001 and c.txt.
    EXPECT_EQ(versionsOf(source), (std::vector<std::wstring>{archived(L"c ~ 0001.txt"), archived(L"c.txt")}));

    // A name whose copy went missing is written again: the new copy counts.
    std::filesystem::remove(wideToUtf8(archived(L"c.txt")));
    // The deleted plain copy is reported. Version 4 then takes the plain name back, and the same
    // two names are listed, with the new c.txt counted.
    EXPECT_EQ(checkArchiveInstances(folders.watch), 1u);
    write(L"c.txt", "4");
    queue(source);
    runCopier();
    EXPECT_EQ(read(archived(L"c.txt")), "4");
    ASSERT_TRUE(saveVersionRecords());
    ASSERT_TRUE(loadVersionRecords());
    EXPECT_EQ(versionsOf(source), (std::vector<std::wstring>{archived(L"c ~ 0001.txt"), archived(L"c.txt")}));

    // 300 records point at copies that never existed. All 300 are found, yet the log grows by at
    // most 21 lines.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(addVersionRecord(source, archived(L"c ~ " + std::to_wstring(2000 + i) + L".txt"), L"", true));
    const size_t linesBefore = appLogSnapshot().entries.size();
    EXPECT_EQ(checkArchiveInstances(folders.watch), 300u);
    EXPECT_LE(appLogSnapshot().entries.size() - linesBefore, 21u);
    EXPECT_EQ(checkArchiveInstances(folders.watch), 0u);
}

// The minute's check takes a bounded slice of the records per pass, however
// long the history, and comes round to every copy.
TEST_F(ArchiveTest, TheMinutesCheckOfTheArchiveTakesASliceOfTheRecordsPerPass) {
    // 6000 records are spread over three sources, f0, f1 and f2, none of whose copies exist.
    for (int i = 0; i < 6000; ++i) {
        const std::wstring source = folders.watch + L"/f" + std::to_wstring(i % 3) + L".txt";
        ASSERT_TRUE(addVersionRecord(source, archived(L"f ~ " + std::to_wstring(1000 + i) + L".txt"), L"", true));
    }
    std::vector<size_t> passes;
    // found starts at 1 only so the loop is entered. The loop stops at a pass that finds nothing,
    // or after ten passes.
    for (size_t found = 1; found != 0 && passes.size() < 10;) passes.push_back(found = checkArchiveInstances(folders.watch));
    ASSERT_GE(passes.size(), 3u);
    for (const size_t found : passes) EXPECT_LE(found, 5000u);
    // Each pass finds at most 5000, there are at least three passes, and the passes add up to
    // 6000, so every record is reached.
    EXPECT_EQ(std::accumulate(passes.begin(), passes.end(), size_t(0)), 6000u);
}

// Each copy of the file is met by a write: the copy's first progress report
// waits on the watch-folder lock, which a helper holds until the copy's
// temporary file exists, then writes the file and lets go.
TEST_F(ArchiveTest, AFileThatChangesThroughEveryTryIsNamedOnceAndItsNextChangeStartsOver) {
    const std::wstring source = write(L"busy.db", "first");
    std::mutex helpersMutex;
    std::vector<std::thread> helpers;
    const std::string archive = wideToUtf8(folders.archive);
    // The hook runs once per attempt. Each call starts a helper that takes watchFolderMutex and
    // returns only once the helper holds it. Returning false means the space is unknown, so the
    // copy goes ahead.
    setFreeSpaceFunction([&](const std::wstring&, uint64_t&) {
        std::lock_guard<std::mutex> guard(helpersMutex);
        std::atomic<bool> locked{false};
        helpers.emplace_back([&, n = helpers.size()] {
            std::lock_guard<std::mutex> lock(watchFolderMutex);
            locked = true;
            // The helper polls the archive folder for a copy temporary up to 10000 times, a
            // millisecond apart. It then rewrites the source, so the copy sees a change.
            for (int i = 0; i < 10000; ++i) {
                bool copying = false;
                for (const auto& entry : std::filesystem::directory_iterator(archive))
                    copying = copying || isCopyTemporaryName(utf8ToWide(entry.path().filename().string()));
                if (copying) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // n is the helper's index when created, so the attempts write "write 0" through "write
            // kMaxCopyAttempts - 1".
            writeTestFile(wideToUtf8(source), "write " + std::to_string(n));
        });
        while (!locked) std::this_thread::yield();
        return false;
    });
    queue(source);
    runCopier();
    setFreeSpaceFunction({});
    for (std::thread& helper : helpers) helper.join();
    // One helper ran for each attempt, and a single log line records that the file was given up.
    EXPECT_EQ(helpers.size(), size_t(kMaxCopyAttempts));
    EXPECT_EQ(logCount(L"File kept changing while it was copied, not archived: " + source), 1u);
    EXPECT_FALSE(exists(archived(L"busy.db")));
    EXPECT_TRUE(versionsOf(source).empty());
    queue(source);
    runCopier();
    // With the hook cleared, nothing writes during the next copy, so the last helper's content is
    // archived.
    EXPECT_EQ(read(archived(L"busy.db")), "write " + std::to_string(kMaxCopyAttempts - 1));
    EXPECT_EQ(versionsOf(source).size(), 1u);
}

TEST_F(ArchiveTest, AFileNamedLikeANewVersionKeepsItsOwnCopy) {
    const std::wstring x = write(L"x.txt", "x 1");
    for (const char* content : {"x 2", "x 3"}) {
        queue(x);
        runCopier();
        write(L"x.txt", content);
    }
    // x.txt's next version is "x ~ 0001.txt". In path order the lookalike is
    // first and x.txt fifth, so one copy thread names both in one group.
    const std::wstring lookalike = write(L"x ~ 0001.txt", "the user's own");
    for (const std::wstring& path : {lookalike, write(L"x-1.txt", ""), write(L"x-2.txt", ""), write(L"x-3.txt", ""), x})
        queue(path);
    runCopier();
    ASSERT_EQ(versionsOf(lookalike).size(), 1u);
    EXPECT_EQ(read(versionsOf(lookalike)[0]), "the user's own");
    std::vector<std::string> contents;
    for (const std::wstring& path : versionsOf(x)) contents.push_back(read(path));
    EXPECT_EQ(std::count(contents.begin(), contents.end(), "x 3"), 1) << contents.size();
    expectArchiveAgrees();
}

TEST_F(ArchiveTest, TimeStampedCopiesMadeInOneMillisecondEachTakeANameOfTheirOwn) {
    setOption(folders.watch, kCollisionAppendTimeStamp);
    const std::wstring source = write(L"notes.txt", "x");
    ASSERT_TRUE(writeTestFile(wideToUtf8(archived(L"notes.txt")), "first copy"));
    queue(source);
    // The item is the same one 200 times over, and the plain notes.txt already exists, so every
    // name has to take a stamp.
    std::deque<CopyQueueItem> items(200);  // named faster than 200 milliseconds pass
    {
        std::lock_guard<std::mutex> lock(copyQueueMutex);
        for (CopyQueueItem& item : items) item = copyQueue.at(source);
    }
    std::set<std::wstring> targets;
    for (CopyQueueItem& item : items) {
        std::wstring builtSource, target;
        ASSERT_TRUE(buildArchiveTarget(item, builtSource, target));
        EXPECT_TRUE(isArchiveTimeStamp(splitArchiveName(lastPathComponent(target)).stamp)) << wideToUtf8(target);
        targets.insert(target);
    }
    // All 200 targets must differ, even though they are named within the same few milliseconds.
    EXPECT_EQ(targets.size(), items.size());
    for (const CopyQueueItem& item : items) releaseArchiveName(item.finalTargetPath, item);
}

// A 255-byte name whose extension leaves no room for a stamp keeps every version.
TEST_F(ArchiveTest, LongNamesWhoseExtensionLeavesNoRoomForAStampKeepEveryVersion) {
    // "a." followed by 253 e's is 255 characters, and a point followed by 254 h's is also 255. Two
    // options times two contents must still give four versions.
    for (const std::wstring& name : {L"a." + std::wstring(253, L'e'), L"." + std::wstring(254, L'h')}) {
        for (int32_t option : {kCollisionAppendVersion, kCollisionAppendTimeStamp}) {
            setOption(folders.watch, option);
            for (const char* content : {"1", "22"}) {
                queue(write(name, content));
                runCopier();
            }
        }
        EXPECT_EQ(versionsOf(folders.watch + L"/" + name).size(), 4u) << wideToUtf8(name).substr(0, 8);
    }
}
