#pragma once
// The journal of the version records: the changes saved since the records
// file was last written whole, so that a save costs the bytes of what
// changed and not those of the whole history. One entry per save, appended
// and synced; each entry is one line holding the data-file text (a packet
// with its CRC under the data-file pass phrase) of one section, and a line
// that is torn or fails its check ends the replay, keeping what came before.
// Every entry names the records file it follows (its text's mark): entries
// that followed another one (the file was written whole since, and a kill
// kept the journal from going) are passed over, and such a journal takes no
// more entries: it goes before the next whole write takes its name.
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/data_packet.h"
#include "foundation/data_record.h"

// Appends `entry` as one line and syncs it, adding its length to `bytes`;
// false (the journal as it was) when it cannot be framed or written.
bool appendVersionJournal(const std::wstring& path, RecordSectionHandle entry, const RecordTextMark& follows,
                          uint64_t& bytes);

struct VersionJournalRead {
    bool found = false;   // the journal exists
    bool whole = true;    // every entry read back; false: a bad one ended it
    bool foreign = false; // an entry read back follows another text
    uint64_t bytes = 0;   // the journal's size
};
// Hands each whole entry that follows the records file marked `follows`, in
// order, to `apply`.
VersionJournalRead replayVersionJournal(const std::wstring& path, const RecordTextMark& follows,
                                        const std::function<void(RecordSectionHandle)>& apply);
// Leaves in the journal only the whole entries that follow the records file
// marked `follows` (removing it, synced, when none does), so that no entry
// can apply to a later text that happens to match the one it followed.
// False when the journal could not be rewritten or removed.
bool keepVersionJournalEntries(const std::wstring& path, const RecordTextMark& follows);
