#pragma once
// Whole-file reads and writes. Every data file is saved through
// writeFileAtomically, so a crash or a full disk never leaves a half-written
// file behind.
#include <cstdint>
#include <string>
#include <string_view>

// Writes `bytes` to a temporary file beside `path`, syncs it, renames it over
// `path` and syncs the folder. On any failure returns false, leaves the old
// file as it was and removes the temporary file. A new file gets the usual
// mode (0666 less the umask); a replaced file keeps its mode.
bool writeFileAtomically(const std::string& path, std::string_view bytes);

// The same replacement for a file written piece by piece: begin opens the
// temporary file, append and writeAt fill it, finish syncs it and renames it
// over the path (false leaves the old file), abandon removes it. A failed
// append or writeAt makes finish fail.
struct AtomicFileWriter {
    std::string path;
    std::string temporary;
    int fd = -1;
    bool failed = false;
};
bool beginAtomicFile(AtomicFileWriter& writer, const std::string& path);
bool appendAtomicFile(AtomicFileWriter& writer, std::string_view bytes);
bool writeAtomicFileAt(AtomicFileWriter& writer, uint64_t offset, std::string_view bytes);
bool finishAtomicFile(AtomicFileWriter& writer);
void abandonAtomicFile(AtomicFileWriter& writer);

// Appends `bytes` to the file at `path` and syncs its data: for a log that
// is only ever added to. A missing file is made owner-only (and its folder
// synced); a link or anything but a regular file is refused. A failed append
// cuts the file back to its old length, so no torn piece stays behind.
bool appendFileDurably(const std::string& path, std::string_view bytes);

// Removes the file and syncs its folder, so the removal holds through a
// power cut; true when the file is gone (or was never there).
bool removeFileDurably(const std::string& path);

// True for the names of the temporaries these writes use ("<name>.tmp~<pid>-<n>").
bool isAtomicFileTemporaryName(std::string_view fileName);
// Removes the temporaries of writes that never finished (a kill, a crash or
// a power cut during the write) from `folder` and the folders below it, down
// to `depth` levels: only regular files of this user with such a name,
// reached without following a link. Only for a folder no other process
// writes in (the holder of the data folder's lock, before it writes).
// Returns how many went.
size_t removeUnfinishedAtomicWrites(const std::string& folder, int depth);

// Reads the whole file into `out`; false when it cannot be opened or read
// or is not a regular file.
bool readWholeFile(const std::string& path, std::string& out);
