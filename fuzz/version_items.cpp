// Items of the version records file ("abc.md", entry "item"), and the same
// lines as the items and drops of a journal entry that follows that file.
#include "fuzz/record_lines.h"
#include "foundation/version_journal.h"
#include "foundation/version_records.h"
#include "foundation/watch_folders.h"
#include "platform/atomic_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzDataHome();
    {
        // The watch folder map is reset under its mutex to a single folder with an archive path,
        // so earlier inputs cannot change what this run sees.
        std::lock_guard lock(watchFolderMutex);
        watchFolderMap.clear();
        WatchFolderEntry entry;
        entry.archivePath = L"/fuzz/archive";
        watchFolderMap[L"/fuzz/folder"] = entry;
    }
    const std::vector<std::string> lines = fuzzInputLines(data, size);
    writeFuzzLines(versionRecordsFilePath(), "abc", "item", lines, kRecordWideText, "");
    std::string text;
    readWholeFile(wideToUtf8(versionRecordsFilePath()), text);
    DataRecord journal;
    addRecordSection(journal, "entry");
    for (const std::string& line : lines) {
        // Overlong lines are left out of the journal only; the records file written above still
        // holds every line.
        if (line.size() > kMaxRecordTextBytes) continue;
        for (const char* entry : {"item", "drop"})
            setRecordValue(getRecordSection(journal, "entry"), entry, line, kRecordWideText, kRecordAppend);
    }
    // Any journal from an earlier input is removed first, so this input's items and drops are the
    // only ones appended.
    std::filesystem::remove(wideToUtf8(versionRecordsJournalPath()));
    uint64_t bytes = 0;
    appendVersionJournal(versionRecordsJournalPath(), getRecordSection(journal, "entry"), markRecordText(text, "item"),
                         bytes);
    loadVersionRecords();
    // The load, save and load again also read back the records that the save rewrote.
    saveVersionRecords();
    loadVersionRecords();
    return 0;
}
