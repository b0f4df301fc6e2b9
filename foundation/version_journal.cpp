/*
 * Appends, replays and prunes the journal of version-record saves. Each entry carries, in its
 * "file" field, the length and CRC of the records text it follows. replayVersionJournal applies
 * only entries with the given mark and flags the others as foreign, while
 * keepVersionJournalEntries rewrites the file down to the matching entries. Both readers stop at
 * the first line that is torn or fails to unpack, keeping what came before.
 */
#include "foundation/version_journal.h"

#include <string_view>

#include "foundation/global_defaults.h"
#include "platform/atomic_file.h"
#include "platform/text.h"

namespace {

const char* const kEntrySection = "entry";
const char* const kFollowsEntry = "file";

// A mark with length 120 and crc 77 becomes "120:77"; entries are matched on this text.
std::string markText(const RecordTextMark& mark) {
    return std::to_string(mark.length) + ":" + std::to_string(mark.crc);
}

}  // namespace

bool appendVersionJournal(const std::wstring& path, RecordSectionHandle entry, const RecordTextMark& follows,
                          uint64_t& bytes) {
    // Stamps the mark into the caller's section before packing, so the section is changed even
    // when the write then fails.
    setRecordString(entry, kFollowsEntry, markText(follows), 0);
    std::string line;
    if (!packDataRecord(entry, kDataFilePassPhrase, line) || line.empty()) return false;
    line += '\n';
    if (!appendFileDurably(wideToUtf8(path), line)) return false;
    // Only a line that was written is counted.
    bytes += line.size();
    return true;
}

namespace {

// Hands each whole entry, with its line, to `take`; false when a bad entry
// (or a torn last line) ended the read.
bool readJournalEntries(std::string_view all,
                        const std::function<void(RecordSectionHandle, std::string_view)>& take) {
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\n', at);
        // A fresh record for each line, so no field of an earlier entry carries over into the
        // next.
        DataRecord document;
        addRecordSection(document, kEntrySection);
        const RecordSectionHandle entry = getRecordSection(document, kEntrySection);
        // A line without its end is the tail of an append a kill cut short.
        if (end == std::string_view::npos || !unpackDataRecord(entry, all.substr(at, end - at), kDataFilePassPhrase))
            return false;
        take(entry, all.substr(at, end + 1 - at));
        at = end + 1;
    }
    return true;
}

bool follows(RecordSectionHandle entry, const RecordTextMark& mark) {
    std::string followed;
    return getRecordString(entry, kFollowsEntry, followed, 0) && followed == markText(mark);
}

}  // namespace

VersionJournalRead replayVersionJournal(const std::wstring& path, const RecordTextMark& mark,
                                        const std::function<void(RecordSectionHandle)>& apply) {
    VersionJournalRead read;
    std::string text;
    if (!readWholeFile(wideToUtf8(path), text)) return read;
    read.found = true;
    read.bytes = text.size();
    // A foreign entry is skipped, not fatal: reading goes on past it.
    read.whole = readJournalEntries(text, [&](RecordSectionHandle entry, std::string_view) {
        if (follows(entry, mark)) apply(entry);
        else read.foreign = true;
    });
    return read;
}

bool keepVersionJournalEntries(const std::wstring& path, const RecordTextMark& mark) {
    const std::string file = wideToUtf8(path);
    std::string text;
    if (!readWholeFile(file, text)) return removeFileDurably(file);
    std::string kept;
    readJournalEntries(text, [&](RecordSectionHandle entry, std::string_view line) {
        if (follows(entry, mark)) kept += line;
    });
    // Unchanged text means every line was whole and matched, so nothing is rewritten.
    if (kept == text) return true;
    return kept.empty() ? removeFileDurably(file) : writeFileAtomically(file, kept);
}
