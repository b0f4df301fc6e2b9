#include "foundation/version_journal.h"

#include <string_view>

#include "foundation/global_defaults.h"
#include "platform/atomic_file.h"
#include "platform/text.h"

namespace {

const char* const kEntrySection = "entry";
const char* const kFollowsEntry = "file";

std::string markText(const RecordTextMark& mark) {
    return std::to_string(mark.length) + ":" + std::to_string(mark.crc);
}

}  // namespace

bool appendVersionJournal(const std::wstring& path, RecordSectionHandle entry, const RecordTextMark& follows,
                          uint64_t& bytes) {
    setRecordString(entry, kFollowsEntry, markText(follows), 0);
    std::string line;
    if (!packDataRecord(entry, kDataFilePassPhrase, line) || line.empty()) return false;
    line += '\n';
    if (!appendFileDurably(wideToUtf8(path), line)) return false;
    bytes += line.size();
    return true;
}

VersionJournalRead replayVersionJournal(const std::wstring& path, const RecordTextMark& follows,
                                        const std::function<void(RecordSectionHandle)>& apply) {
    VersionJournalRead read;
    std::string text;
    if (!readWholeFile(wideToUtf8(path), text)) return read;
    read.found = true;
    read.bytes = text.size();
    const std::string_view all(text);
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\n', at);
        DataRecord document;
        addRecordSection(document, kEntrySection);
        const RecordSectionHandle entry = getRecordSection(document, kEntrySection);
        // A line without its end is the tail of an append a kill cut short.
        if (end == std::string_view::npos || !unpackDataRecord(entry, all.substr(at, end - at), kDataFilePassPhrase)) {
            read.whole = false;
            break;
        }
        std::string followed;
        if (getRecordString(entry, kFollowsEntry, followed, 0) && followed == markText(follows)) apply(entry);
        at = end + 1;
    }
    return read;
}
