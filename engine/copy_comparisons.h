#pragma once
// Comparisons of large files with their newest version, made apart from the
// copy threads: reading a touched file of gigabytes and its copy takes long,
// and on a copy thread it would hold up the rest of its batch and the next
// batch. One thread compares them, one after the other.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/archive_changes.h"
#include "engine/copy_queue.h"
#include "foundation/file_helpers.h"

// From this size on, a comparison that must read the bytes is made apart.
inline constexpr uint64_t kLongComparisonBytes = 64ull << 20;

// Whether telling the item's file from its newest version means reading a
// large file's bytes (equal sizes, and times that differ or do not count).
bool isLongComparison(const CopyQueueItem& item);

// The item's file against its newest version (by its bytes when the watcher
// saw a write); a stop of the application ends it within a block (Stopped).
FileComparison compareWithNewestVersion(const CopyQueueItem& item);

// Hands the item to the comparing thread. Unchanged, the file is done;
// changed, it goes back into the queue, due at once, to be copied without
// another comparison.
void compareApart(const CopyQueueItem& item);

// Files handed over and not settled yet ("CopyQueue.dat" keeps them).
std::vector<ChangedFile> filesAwaitingComparison();

// A file found equal to its newest version is done: a running backup learns
// that its copy is that version.
void reportUnchangedFile(const std::wstring& sourcePath);
