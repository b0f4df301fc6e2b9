/*
 * Tests the engine tasks that delete archived backup data, remove a backup set, and set the
 * selection flags used when choosing versions and files to restore. The fixture resets the shared
 * deletion state, the running and restore flags and the deletion cancel request before each test,
 * so one test's leftovers cannot block the next. Each task is driven through a ModalAnswerer that
 * answers its confirmation dialog. The tests then check the files on disk, the version records and
 * set notes, the set list entry, the progress values and the flags the task must clear on return.
 */
#include "engine/backup_data_tasks.h"

#include "deletion_test_support.h"
#include "engine/copy_cancel.h"
#include "engine/restore_state.h"
#include "engine/version_deletion.h"
#include "foundation/app_log.h"

using namespace deletion_test;

namespace {

// Fixture shared by every test here; it only resets global state, since each test builds its own
// folders.
class BackupDataTasks : public ::testing::Test {
protected:
    void SetUp() override {
        resetDeletionState();
        // A test such as DeletionWhileAnotherRunsDoesNothing leaves this true, and later tests
        // would return early without it being reset here.
        deletionRunning = false;
        restoreActive = false;
        setCancelRequest(CancelTask::Deletion, false);
    }
    void TearDown() override { resetDeletionState(); }
};

// Searches a snapshot of the app log, matching the text as a substring of each entry's key and
// stopping at the first hit.
bool logHas(const std::wstring& text) {
    for (const AppLogEntry& entry : appLogSnapshot().entries)
        if (entry.key.find(text) != std::wstring::npos) return true;
    return false;
}

// Builds a selection with every given copy under one source path, each with both flags true, as
// the deletion tests use for versions that should be deleted.
VersionSelection chosen(const std::wstring& source, const std::vector<std::wstring>& copies) {
    VersionSelection selection;
    for (const std::wstring& copy : copies) selection[source][copy] = FileVersionRecord{copy, L"", true, true};
    return selection;
}

// Everything a set-removal test needs: the watch folder, the staged set file, its list key, its
// two archived copies and the mirrored set file in the archive.
struct StagedSet {
    TestFolder folder;
    std::wstring setFile;
    std::wstring key;
    std::vector<std::wstring> copies;
    std::wstring mirror;
};

// A set of two copies in nested folders, listed, with a note and its mirror.
StagedSet stageListedSet() {
    StagedSet s;
    s.folder = addWatchFolder("data");
    s.copies = {makeFile(s.folder.archive + L"/x/y/one.txt"), makeFile(s.folder.archive + L"/x/two.txt")};
    s.setFile = stageSet(s.folder, L"2024/01/01 10:00:00.000 - File Set", s.copies, "note");
    EXPECT_TRUE(storeBackupSetFile(s.folder.source));
    // The mirror's name is the set file's own file name placed under the archive's backup set
    // folder.
    s.mirror = archiveBackupSetFolder(s.folder.archive) + fs::path(wideToUtf8(s.setFile)).filename().wstring();
    EXPECT_TRUE(exists(s.mirror));
    // The set must be in the smart restore list so entryOf can later read its removal state.
    EXPECT_EQ(buildSmartRestoreList(s.folder.source), 1);
    // The list key uses " : " where the set file name uses " - ", so the two strings are not
    // interchangeable.
    s.key = L"2024/01/01 10:00:00.000 : File Set";
    // The note is registered under the set file path so removal tests can check that it is
    // dropped.
    std::lock_guard<std::mutex> lock(backupSetNotesMutex);
    backupSetNotesMap[s.setFile] = "note";
    return s;
}

// Uses EXPECT rather than ASSERT, so a missing entry fails the test but still returns a default
// entry.
SetListEntry entryOf(const std::wstring& key) {
    SetListEntry entry;
    EXPECT_TRUE(findSetListEntry(key, entry));
    return entry;
}

}  // namespace

TEST_F(BackupDataTasks, RemovingASetDeletesItsDataOnly) {
    StagedSet s = stageListedSet();
    // Placed in the base folder, beside the archive rather than inside it.
    const std::wstring outside = makeFile(utf8ToWide(s.folder.base) + L"/outside.txt");
    // A set whose list names a file outside the archive keeps that file.
    {
        BackupSetRecord set;
        ASSERT_TRUE(loadBackupSetFile(s.setFile, set));
        BackupSetEntry e;
        e.sourcePath = L"/z";
        e.archivePath = outside;
        e.copied = true;
        set.files[e.sourcePath] = e;
        ASSERT_TRUE(saveBackupSetFile(s.setFile, set));
    }
    {
        // Declining the dialog must leave the set file, its copies and the list entry untouched.
        ModalAnswerer user(false);
        removeBackupSetTask(s.setFile, s.key);
        ASSERT_EQ(user.titles().size(), 1u);
        EXPECT_NE(user.titles()[0].find("Confirm Remove Backup Set:"), std::string::npos);
        // The body must begin with the list key followed by the question.
        EXPECT_EQ(user.bodies()[0].rfind("2024/01/01 10:00:00.000 : File Set\nAre you sure", 0), 0u);
    }
    EXPECT_TRUE(exists(s.setFile));  // Cancel keeps everything
    EXPECT_TRUE(exists(s.copies[0]));
    EXPECT_EQ(entryOf(s.key).beingRemoved, 0);

    {
        ModalAnswerer user(true);
        removeBackupSetTask(s.setFile, s.key);
    }
    EXPECT_FALSE(exists(s.copies[0]));
    EXPECT_FALSE(exists(s.copies[1]));
    EXPECT_TRUE(exists(outside));
    EXPECT_FALSE(exists(s.setFile));
    EXPECT_FALSE(exists(s.mirror));
    // The nested x/y folders are emptied and removed, but the archive root itself stays.
    EXPECT_FALSE(exists(s.folder.archive + L"/x"));  // emptied folders go
    EXPECT_TRUE(exists(s.folder.archive));
    const SetListEntry entry = entryOf(s.key);
    EXPECT_EQ(entry.beingRemoved, 1);
    EXPECT_EQ(entry.removalShown, 0);
    // The set holds three copied entries and only the two inside the archive are deleted, which
    // gives a recorded progress of 2/3.
    EXPECT_DOUBLE_EQ(entry.removalProgress, 2.0 / 3.0);
    std::lock_guard<std::mutex> lock(backupSetNotesMutex);
    EXPECT_EQ(backupSetNotesMap.count(s.setFile), 0u);
}

TEST_F(BackupDataTasks, RemovingASetWhoseCopiesAreGone) {
    StagedSet s = stageListedSet();
    // With both copies deleted beforehand, the task still has to remove the set file and its note.
    for (const std::wstring& copy : s.copies) fs::remove(wideToUtf8(copy));
    ModalAnswerer user(true);
    removeBackupSetTask(s.setFile, s.key);
    EXPECT_FALSE(exists(s.setFile));
    EXPECT_TRUE(exists(s.mirror));  // no copied entry leads to the archive root
    std::lock_guard<std::mutex> lock(backupSetNotesMutex);
    EXPECT_EQ(backupSetNotesMap.count(s.setFile), 0u);
}

// A plain file and the all-recent-files name are both refused before any dialog is shown.
TEST_F(BackupDataTasks, RemovalRefusesWhatIsNoStagedSetFile) {
    const TestFolder folder = addWatchFolder("data");
    const std::wstring plain = makeFile(folder.source + L"/notes.backup");
    ModalAnswerer user(true);
    removeBackupSetTask(plain, L"x");
    removeBackupSetTask(folder.source, std::wstring(kAllRecentFilesName));
    EXPECT_TRUE(exists(plain));
    EXPECT_TRUE(user.titles().empty());
}

TEST_F(BackupDataTasks, CancelledDeletionKeepsEverything) {
    const TestFolder folder = addWatchFolder("data");
    const std::wstring copy = makeFile(folder.archive + L"/a ~ 0001.txt");
    addRecord(folder.source + L"/a.txt", copy);
    ModalAnswerer user(false);
    // A cancel request is already pending when the task starts; the test checks the log, the files
    // and the records, and that all three flags are cleared afterwards.
    setCancelRequest(CancelTask::Deletion, true);
    deleteBackupDataTask(chosen(folder.source + L"/a.txt", {copy}));
    EXPECT_TRUE(exists(copy));
    EXPECT_TRUE(logHas(L"User cancelled the delete operation"));
    EXPECT_FALSE(restoreActive.load());
    EXPECT_FALSE(deletionRunning.load());
    EXPECT_FALSE(isCancelRequested(CancelTask::Deletion));
    ASSERT_EQ(user.titles().size(), 1u);
    EXPECT_NE(user.titles()[0].find("Confirm Backup Data Deletion:"), std::string::npos);
    // The body must begin with the source path and then a suggestion line.
    EXPECT_EQ(user.bodies()[0].rfind(wideToUtf8(folder.source) + "\nSuggestion", 0), 0u);
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    EXPECT_EQ(versionRecordMap.size(), 1u);
}

TEST_F(BackupDataTasks, DeletionRemovesEmptiedFoldersPassByPass) {
    const TestFolder folder = addWatchFolder("data");
    // A second watch folder under the same base checks that cleanup stays within the archive where
    // files were deleted.
    const TestFolder other = addWatchFolder("data2", folder.base);
    const std::wstring deep = makeFile(folder.archive + L"/p/q/r/deep ~ 0001.txt");
    const std::wstring shallow = makeFile(folder.archive + L"/p/s ~ 0001.txt");
    const std::wstring kept = makeFile(folder.archive + L"/p/s ~ 0002.txt");
    const std::wstring unselected = makeFile(other.archive + L"/u ~ 0001.txt");
    const std::wstring outside = makeFile(utf8ToWide(folder.base) + L"/loose.txt");
    fs::create_directories(wideToUtf8(other.archive + L"/emptyAlready"));
    addRecord(folder.source + L"/p/q/r/deep.txt", deep);
    addRecord(folder.source + L"/p/s.txt", shallow);
    addRecord(folder.source + L"/p/s.txt", kept);
    addRecord(folder.source + L"/loose.txt", outside);
    VersionSelection selection = chosen(folder.source + L"/p/q/r/deep.txt", {deep});
    selection[folder.source + L"/p/s.txt"][shallow] = FileVersionRecord{shallow, L"", true, true};
    // Listed in the selection with its last flag false, so it must survive while its sibling is
    // deleted.
    selection[folder.source + L"/p/s.txt"][kept] = FileVersionRecord{kept, L"", true, false};
    // Selected, but it lies outside every archive, so both the file and its record stay.
    selection[folder.source + L"/loose.txt"][outside] = FileVersionRecord{outside, L"", true, true};
    ASSERT_TRUE(saveVersionRecords());
    {
        ModalAnswerer user(true);
        deleteBackupDataTask(selection);
    }
    ASSERT_TRUE(loadVersionRecords());  // as a start after a kill finds them
    EXPECT_FALSE(exists(deep));
    EXPECT_FALSE(exists(shallow));
    EXPECT_TRUE(exists(kept));
    EXPECT_TRUE(exists(outside));                        // outside every archive
    EXPECT_FALSE(exists(folder.archive + L"/p/q"));      // r, then q in the next pass
    EXPECT_TRUE(exists(folder.archive + L"/p"));         // still holds a version
    EXPECT_TRUE(exists(other.archive + L"/emptyAlready"));  // not where the deletion was
    // Three versions were selected and two were deleted, giving a progress of 2/3.
    EXPECT_DOUBLE_EQ(restoreProgress.load(), 2.0 / 3.0);
    EXPECT_FALSE(restoreActive.load());
    EXPECT_FALSE(deletionRunning.load());
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    EXPECT_EQ(versionRecordMap.count(folder.source + L"/p/q/r/deep.txt"), 0u);
    ASSERT_EQ(versionRecordMap.count(folder.source + L"/p/s.txt"), 1u);
    // Only the kept version remains in the record for s.txt.
    EXPECT_EQ(versionRecordMap[folder.source + L"/p/s.txt"].size(), 1u);
    EXPECT_EQ(versionRecordMap.count(folder.source + L"/loose.txt"), 1u);  // its file is still there
}

// Versions go only once their removal from the records is saved: on a full
// disk nothing is deleted, the records stay and the user is told.
TEST_F(BackupDataTasks, ADeletionWhoseRecordsCannotBeSavedDeletesNothing) {
#ifndef VARNHOLT_TEST_HOOKS
    // The fail step exists only in builds that define the test hooks.
    GTEST_SKIP() << "needs the test builds' fail steps";
#endif
    const TestFolder folder = addWatchFolder("data");
    const std::wstring a = makeFile(folder.archive + L"/a ~ 0001.txt"), b = makeFile(folder.archive + L"/b ~ 0001.txt");
    addRecord(folder.source + L"/a.txt", a);
    addRecord(folder.source + L"/b.txt", b);
    ASSERT_TRUE(saveVersionRecords());
    const auto recordCount = [] {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        return versionRecordMap.size();
    };
    // Makes both whole-file writes and appends fail with ENOSPC, so no records can be saved.
    setenv("VARNHOLT_FAIL_STEP", "Whole Write:ENOSPC,Append:ENOSPC", 1);
    {
        ModalAnswerer user(true);
        deleteBackupDataTask(chosen(folder.source + L"/a.txt", {a}));
    }
    // While writes fail, deleteArchivedVersions also deletes nothing and reports 0.
    EXPECT_EQ(deleteArchivedVersions(folder.source), 0u);
    unsetenv("VARNHOLT_FAIL_STEP");
    EXPECT_TRUE(exists(a));
    EXPECT_TRUE(exists(b));
    EXPECT_EQ(recordCount(), 2u);
    EXPECT_TRUE(logHas(L"Nothing was deleted"));
    // Progress is never advanced when nothing is deleted.
    EXPECT_EQ(restoreProgress.load(), 0.0);

    {
        ModalAnswerer user(true);
        deleteBackupDataTask(chosen(folder.source + L"/a.txt", {a}));
    }
    // With writes restored, the task removes a, and deleteArchivedVersions then removes b and
    // reports 1; the reloaded records confirm that neither remains.
    EXPECT_EQ(deleteArchivedVersions(folder.source), 1u);
    EXPECT_FALSE(exists(a));
    EXPECT_FALSE(exists(b));
    ASSERT_TRUE(loadVersionRecords());  // as a start after a kill finds them
    EXPECT_EQ(recordCount(), 0u);
}

TEST_F(BackupDataTasks, DeletionWhileAnotherRunsDoesNothing) {
    const TestFolder folder = addWatchFolder("data");
    const std::wstring copy = makeFile(folder.archive + L"/a.txt");
    // Simulates a deletion already in progress, so both calls below, including the one with an
    // empty selection, must return without a dialog and leave the flag set.
    deletionRunning = true;
    ModalAnswerer user(true);
    deleteBackupDataTask(chosen(folder.source + L"/a.txt", {copy}));
    deleteBackupDataTask({});
    EXPECT_TRUE(exists(copy));
    EXPECT_TRUE(user.titles().empty());
    EXPECT_TRUE(deletionRunning.load());
}

TEST_F(BackupDataTasks, SelectionHelpers) {
    VersionSelection versions;
    // Its third flag is false, so the helper leaves it as it was: still selected after every call
    // below.
    versions[L"/s/a"][L"/a/a1"] = FileVersionRecord{L"/a/a1", L"ed", false, true};  // gone: untouched
    versions[L"/s/a"][L"/a/a2"] = FileVersionRecord{L"/a/a2", L"vi", true, true};
    versions[L"/s/a"][L"/a/a3"] = FileVersionRecord{L"/a/a3", L"ed", true, true};
    versions[L"/s/a"][L"/a/a4"] = FileVersionRecord{L"/a/a4", L"ed", true, false};
    // Archive order, not key order: the plain copy is the oldest.
    versions[L"/s/b"][L"/a/b ~ 0001.txt"] = FileVersionRecord{L"/a/b ~ 0001.txt", L"ed", true, false};
    versions[L"/s/b"][L"/a/b ~ 0002.txt"] = FileVersionRecord{L"/a/b ~ 0002.txt", L"vi", true, false};
    versions[L"/s/b"][L"/a/b.txt"] = FileVersionRecord{L"/a/b.txt", L"ed", true, true};
    // With true, the newest present version of each source is selected and the older ones are
    // cleared; for b the ~ 0002 copy counts as newest and the plain b.txt as oldest.
    selectNewestVersions(versions, true);
    EXPECT_TRUE(versions[L"/s/a"][L"/a/a1"].selected);
    EXPECT_FALSE(versions[L"/s/a"][L"/a/a2"].selected);
    EXPECT_FALSE(versions[L"/s/a"][L"/a/a3"].selected);
    EXPECT_TRUE(versions[L"/s/a"][L"/a/a4"].selected);
    EXPECT_TRUE(versions[L"/s/b"][L"/a/b ~ 0002.txt"].selected);
    EXPECT_FALSE(versions[L"/s/b"][L"/a/b.txt"].selected);
    versions[L"/s/a"][L"/a/a2"].selected = true;
    // With the ed filter, only ed versions change; the newest ed version is selected, b ~ 0001.txt
    // for b, while vi versions keep their flags.
    selectNewestVersions(versions, true, L"ed");
    EXPECT_TRUE(versions[L"/s/a"][L"/a/a2"].selected);  // filtered out: kept as it was
    EXPECT_TRUE(versions[L"/s/a"][L"/a/a4"].selected);
    EXPECT_TRUE(versions[L"/s/b"][L"/a/b ~ 0001.txt"].selected);
    EXPECT_TRUE(versions[L"/s/b"][L"/a/b ~ 0002.txt"].selected);  // filtered out
    // With false, every present version is cleared, but the one whose third flag is false stays
    // selected.
    selectNewestVersions(versions, false);
    for (const wchar_t* key : {L"/a/a2", L"/a/a3", L"/a/a4"}) EXPECT_FALSE(versions[L"/s/a"][key].selected);
    EXPECT_TRUE(versions[L"/s/a"][L"/a/a1"].selected);

    {
        // The edited backup set is shared state, so it is filled and read only under its mutex.
        std::lock_guard<std::mutex> lock(backupSetMutex);
        editedBackupSet.files.clear();
        for (const wchar_t* path : {L"/w/a.txt", L"/w/b.txt", L"/w/sub/c.txt"})
            editedBackupSet.files[path].sourcePath = path;
    }
    // Naming one file sets only that file's flag.
    setEditedSetRestoreFlags(L"/w/sub/c.txt", 1);
    auto restoreOf = [](const wchar_t* path) {
        std::lock_guard<std::mutex> lock(backupSetMutex);
        return editedBackupSet.files[path].restore;
    };
    EXPECT_FALSE(restoreOf(L"/w/a.txt"));
    EXPECT_TRUE(restoreOf(L"/w/sub/c.txt"));
    // An empty path sets the flag on every file in the set.
    setEditedSetRestoreFlags(L"", 1);
    EXPECT_TRUE(restoreOf(L"/w/a.txt"));
    // This path names no entry, yet it clears a.txt and b.txt in /w while sub/c.txt keeps its
    // flag.
    setEditedSetRestoreFlags(L"/w/x", 0);
    EXPECT_FALSE(restoreOf(L"/w/a.txt"));
    EXPECT_FALSE(restoreOf(L"/w/b.txt"));
    EXPECT_TRUE(restoreOf(L"/w/sub/c.txt"));
    // Clears the shared edited set so later tests start with it empty.
    std::lock_guard<std::mutex> lock(backupSetMutex);
    editedBackupSet.files.clear();
}
