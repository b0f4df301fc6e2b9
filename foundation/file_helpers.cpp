/*
 * Answers file questions for the rest of the program through thin wrappers over the platform
 * layer, and decides whether two files are equal. compareFiles reads both stamps with retries,
 * settles most cases by size and modification time, and otherwise compares the contents block by
 * block, asking a stop callback as it goes. Folder chains are created prefix by prefix and folder
 * walks are collected into lists. Path text is rewritten in three ways: taking its first
 * component, merging it with the watch folder it overlaps most, and turning it into or out of a
 * "{{name}}" placeholder that stands for a folder prefix.
 */
#include "foundation/file_helpers.h"

#include <chrono>
#include <cwctype>
#include <algorithm>
#include <mutex>
#include <thread>

#include "foundation/global_defaults.h"
#include "foundation/security.h"
#include "foundation/watch_folders.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"
#include "platform/paths.h"
#include "platform/safe_folders.h"
#include "platform/text.h"

// The value is read before each sleep, so a change applies from the next retry.
std::atomic<int> fileSizeRetryDelayMs{250};

namespace {

// Each pass reads 128 KiB from each file.
constexpr size_t kCompareBlockBytes = 131072;

// The text a folder puts before the rest of a path below it: the root's is
// empty, so that the rest keeps its leading separator.
std::wstring folderPrefix(const std::wstring& folder) {
    // For the root the prefix is empty, so expanding "{{x}}/a" against the root gives "/a" rather
    // than two separators.
    const std::wstring trimmed = withoutTrailingSeparators(folder);
    return trimmed == kPathSeparatorText ? std::wstring() : trimmed;
}

bool readBothStamps(const std::wstring& a, const std::wstring& b, FileStamp& stampA, FileStamp& stampB) {
    // Up to three passes, each re-reading both stamps, with a sleep only between passes: at the
    // default 250 ms, a failure costs about 500 ms.
    for (int pass = 0; pass < 3; ++pass) {
        const bool gotA = readFileStamp(a, stampA), gotB = readFileStamp(b, stampB);
        if (gotA && gotB) return true;
        if (pass < 2) std::this_thread::sleep_for(std::chrono::milliseconds(fileSizeRetryDelayMs.load()));
    }
    return false;
}

// Test builds: the pause that makes a comparison read as from a slow disk.
void pauseAsSlowDisk() {
#ifdef VARNHOLT_TEST_HOOKS
    if (const uint32_t ms = timings().comparePauseMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
#endif
}

// Both files are opened as regular files only, never through a last
// component that is a link: a FIFO put in a file's place cannot hold the
// comparison.
FileComparison compareContents(const std::wstring& a, const std::wstring& b, uint64_t size,
                               const std::function<bool()>& stopped) {
    // Failing to open either file counts as Different, not as an error.
    const OwnedDescriptor inA = openFileForReading(a), inB = openFileForReading(b);
    if (!inA.isOpen() || !inB.isOpen()) return FileComparison::Different;
    std::vector<char> blockA(kCompareBlockBytes), blockB(kCompareBlockBytes);
    for (uint64_t offset = 0;; offset += kCompareBlockBytes) {
        // The stop callback is asked before each block, so a stop takes effect within one block's
        // read.
        if (stopped && stopped()) return FileComparison::Stopped;
        pauseAsSlowDisk();
        // The size comes from the stamps. want shrinks on the last block and is 0 past the end:
        // for 300000 bytes the passes read 131072, 131072 and 37856, and the short third pass
        // returns Equal. A size that is a whole number of blocks ends with a pass whose want is 0.
        const auto want = static_cast<int64_t>(std::min<uint64_t>(kCompareBlockBytes, size - std::min(size, offset)));
        // A short read means the file shrank after its stamp was read.
        if (readFileAt(inA.fd, offset, blockA.data(), static_cast<size_t>(want)) != want ||
            readFileAt(inB.fd, offset, blockB.data(), static_cast<size_t>(want)) != want)
            return FileComparison::Different;  // changed meanwhile
        if (!std::equal(blockA.begin(), blockA.begin() + want, blockB.begin())) return FileComparison::Different;
        if (want < static_cast<int64_t>(kCompareBlockBytes)) return FileComparison::Equal;
    }
}

// Creates each missing prefix that ends at a "/" (the last component only
// when the path ends with "/").
bool makeFolderChain(const std::wstring& path, unsigned mode) {
    // Relative paths are refused. The search starts at index 1, past the root's separator, so
    // "/a/b/c" creates "/a" and "/a/b"; a doubled separator yields a prefix ending in a separator,
    // which is skipped. The mode applies only to folders created here.
    if (!isAbsolutePath(path)) return false;
    for (size_t cut = path.find(kPathSeparator, 1); cut != std::wstring::npos; cut = path.find(kPathSeparator, cut + 1)) {
        const std::wstring prefix = path.substr(0, cut);
        if (prefix.empty() || prefix.back() == kPathSeparator || isExistingFolder(prefix)) continue;
        if (!makeFolder(prefix, mode)) return false;
    }
    return true;
}

bool placeholderMatches(const std::wstring& path, const std::wstring& token) {
    if (path.size() < token.size()) return false;
    for (size_t i = 0; i < token.size(); ++i) {
        // Compared case-insensitively through towlower.
        if (std::towlower(path[i]) != std::towlower(token[i])) return false;
    }
    // The token must be the whole first component: "{{Home}}/x" matches "{{home}}", but
    // "{{home}}x" does not.
    return path.size() == token.size() || path[token.size()] == kPathSeparator;
}

}  // namespace

bool isExistingFile(std::wstring path) {
    const uint32_t attributes = readFileAttributes(path);
    return attributes != kInvalidFileAttributes && !(attributes & kFileAttributeDirectory);
}

bool isExistingFolder(std::wstring path) {
    const uint32_t attributes = readFileAttributes(path);
    return attributes != kInvalidFileAttributes && (attributes & kFileAttributeDirectory);
}

bool isFileLocked(std::wstring path) { return isFileLockedForWriting(path); }

bool getFileSize(std::wstring path, uint64_t& size) { return readFileSize(path, size); }

bool getFileWriteTime(std::wstring path, int64_t& ticks) { return readFileWriteTicks(path, ticks); }

bool getDiskFreeSpace(std::wstring path, uint64_t& bytes) { return readFreeSpace(path, bytes); }

// One stat of each file decides most comparisons, as for rsync: the copies
// keep their source's modification time to the nanosecond.
FileComparison compareFiles(const std::wstring& pathA, const std::wstring& pathB, bool byContent,
                            const std::function<bool()>& stopped) {
    FileStamp a, b;
    // Unreadable stamps or a difference in size decide Different without opening either file.
    if (!readBothStamps(pathA, pathB, a, b) || a.size != b.size) return FileComparison::Different;
    // With byContent the times are ignored and the contents are always read.
    if (!byContent && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds) return FileComparison::Equal;
    return compareContents(pathA, pathB, a.size, stopped);
}

bool filesAreEqual(std::wstring pathA, std::wstring pathB, bool byContent) {
    // With no stop callback, Stopped cannot occur and a content comparison runs to the end.
    return compareFiles(pathA, pathB, byContent, {}) == FileComparison::Equal;
}

bool makeDirectoryPathWithSD(std::wstring path) { return makeFolderChain(path, programFolderMode()); }

bool makeDirectoryPath(std::wstring path) { return makeFolderChain(path, kDefaultFolderMode); }

unsigned mirroredFolderMode(const std::wstring& model) {
    unsigned mode = 0;
    // An unreadable model gives the private mode; otherwise only the model's bits within
    // kDefaultFolderMode are kept, and kPrivateFolderMode is added.
    if (!readFileMode(model, mode)) return kPrivateFolderMode;
    return (mode & kDefaultFolderMode) | kPrivateFolderMode;
}

bool folderHasFiles(std::wstring folder) {
    // The file callback stops the walk at the first file, and the result is the negation of what
    // walkFolderFiles returns.
    return !walkFolderFiles(folder, true, enterEveryFolder, [](const std::wstring&) { return WalkStep::Stop; });
}

size_t listFolderTree(std::wstring folder, std::vector<std::wstring>& list, bool recursive) {
    // Only the folder callback collects, so folders enter the list and files do not. The list is
    // not cleared, and the count returned includes what it held before.
    walkFolderFiles(
        folder, recursive, [&](const std::wstring& sub) { return list.push_back(sub), WalkStep::Go; },
        [](const std::wstring&) { return WalkStep::Go; });
    return list.size();
}

size_t listFilesRecursive(std::wstring folder, std::vector<std::wstring>& files, bool recursive) {
    // Files are stored in their pathKey form and appended to whatever the list already holds.
    walkFolderFiles(folder, recursive, enterEveryFolder,
                    [&](const std::wstring& file) { return files.push_back(pathKey(file)), WalkStep::Go; });
    return files.size();
}

std::wstring getFileNameFromHandle(int fd) { return nameOfOpenFile(fd); }

std::wstring firstPathPart(std::wstring path) {
    // "/home/user/x" gives "/home", "//a/b" gives "/a", and a relative path gives "".
    if (path.empty() || path.front() != kPathSeparator) return L"";
    const size_t start = path.find_first_not_of(kPathSeparator);
    if (start == std::wstring::npos) return L"";
    const size_t end = path.find(kPathSeparator, start);
    // A last component with no separator after it is a file of the root.
    if (end == std::wstring::npos) return L"";
    return kPathSeparatorText + path.substr(start, end - start);
}

std::wstring mergePathOverlap(std::wstring folderText, std::wstring path, size_t& overlap) {
    overlap = 0;
    const size_t lengthA = folderText.size(), lengthB = path.size();
    if (lengthA == 0 || lengthB < 2) return L"";
    size_t bestCount = 0, bestEnd = 0;
    // Each start s lines folderText's last character up with path[end], where end = s + lengthA -
    // 1, and counts matching characters backwards; the longest run wins, and on a tie the
    // earliest. For folderText "/w/docs/" and path "/x/docs/a", end 7 matches "/docs/" backwards,
    // 6 characters, so the result is "/w/docs/a" with an overlap of 6.
    for (size_t s = 0; s + 2 <= lengthB; ++s) {
        const size_t end = s + lengthA - 1;  // B's index facing A's last character
        if (end >= lengthB) break;
        // The count <= end bound stops the backward comparison at path's first character.
        size_t count = 0;
        while (count < lengthA && count <= end && folderText[lengthA - 1 - count] == path[end - count]) ++count;
        if (count > bestCount) bestCount = count, bestEnd = end;
    }
    if (bestCount == 0) return L"";
    overlap = bestCount;
    return folderText + path.substr(bestEnd + 1);
}

std::wstring findWatchFolderForPath(std::wstring path) {
    // The watch-folder lock is held for the whole scan.
    std::lock_guard<std::mutex> lock(watchFolderMutex);
    std::wstring best;
    size_t bestOverlap = 0;
    for (const auto& [key, entry] : watchFolderMap) {
        size_t overlap = 0;
        // A separator is added to each key, so a matching run can only end at a separator in path.
        // What is kept is the merged path, not the key.
        std::wstring merged = mergePathOverlap(key + kPathSeparator, path, overlap);
        if (!merged.empty() && overlap > bestOverlap) best = std::move(merged), bestOverlap = overlap;
    }
    return best;
}

std::wstring makePlaceholderPath(std::wstring path, std::wstring folder, std::wstring name) {
    const std::wstring base = folderPrefix(folder);
    // Both paths are compared in pathKey form, and the cut takes the prefix's length from path as
    // given: folder "/data/w" and path "/data/w/a/b" with name "w" give "{{w}}/a/b".
    if (folder.empty() || !pathIsInside(pathKey(path), pathKey(folder))) return L"";
    return L"{{" + name + L"}}" + path.substr(base.size());
}

std::wstring expandPlaceholderPath(std::wstring path, std::wstring name, std::wstring folder) {
    const std::wstring token = L"{{" + name + L"}}";
    if (!placeholderMatches(path, token)) return L"";
    // Reverses makePlaceholderPath: "{{w}}/a/b" with folder "/mnt/w" gives "/mnt/w/a/b".
    return folderPrefix(folder) + path.substr(token.size());
}
