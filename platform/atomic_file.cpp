/*
 * Writes, appends, removes and reads whole files on POSIX so that a replaced file is either all
 * old or all new. A piecewise write runs begin, then any appends or writeAt calls, then finish or
 * abandon: begin opens an exclusive temporary beside the target, every write sets a sticky failed
 * flag on error, and finish syncs, closes and renames it over the target, then syncs the folder.
 * Appends go straight to the file and cut it back to its old length on failure. A killed write
 * leaves a temporary with a pid-counter suffix, which isAtomicFileTemporaryName recognises and
 * removeUnfinishedAtomicWrites sweeps.
 */
#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/fail_steps.h"
#include "platform/paths.h"

namespace {

constexpr std::string_view kTemporaryMark = ".tmp~";
// Test builds' fail steps here: "Whole Write:ENOSPC" and "Append:ENOSPC" (the
// writes fail as on a full disk), "Whole Write Renamed:kill" (the process
// ends once a whole file took its name).

// A name no other writer in this or another process picks at the same time.
std::string temporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    // For path "/d/f" in process 42 the first call gives "/d/f.tmp~42-0" and the next
    // "/d/f.tmp~42-1". The pid keeps processes apart, the atomic counter keeps threads apart, and
    // O_EXCL in beginAtomicFile refuses any clash that remains.
    return path + std::string(kTemporaryMark) + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

bool writeAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is tried again; a zero or error return gives false, and the bytes
        // counted in done may already be in the file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A file named without a folder lies in the working folder.
void syncFolder(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The new content is in place once the rename succeeded; a folder that
    // cannot be synced (some file systems refuse) does not undo that.
    fsync(fd);
    close(fd);
}

}  // namespace

bool beginAtomicFile(AtomicFileWriter& writer, const std::string& path) {
    // Resetting first means a failed begin leaves fd at -1, so a later finish or abandon on this
    // writer does nothing.
    writer = AtomicFileWriter{};
    if (path.empty() || path.back() == '/') return false;
    writer.path = path;
    writer.temporary = temporaryNameFor(path);
    writer.fd = open(writer.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (writer.fd < 0) return false;
    // A replaced file's mode carries over; never replace a folder or device.
    struct stat old {};
    // A missing target is allowed and keeps the 0666-less-umask mode; an existing folder, device
    // or link target is refused, and a regular one has all 07777 mode bits copied.
    if (stat(path.c_str(), &old) == 0 && (!S_ISREG(old.st_mode) || fchmod(writer.fd, old.st_mode & 07777) != 0)) {
        abandonAtomicFile(writer);
        return false;
    }
    return true;
}

bool appendAtomicFile(AtomicFileWriter& writer, std::string_view bytes) {
    // failed is sticky: after one failure, later appends write nothing and finish returns false.
    if (writer.fd < 0 || writer.failed || failStepAsked("Whole Write:ENOSPC") || !writeAll(writer.fd, bytes))
        writer.failed = true;
    return !writer.failed;
}

bool writeAtomicFileAt(AtomicFileWriter& writer, uint64_t offset, std::string_view bytes) {
    // A short pwrite counts as a failure and is not retried; pwrite also leaves the descriptor's
    // offset where it was for later appends.
    if (writer.fd < 0 || writer.failed || failStepAsked("Whole Write:ENOSPC") ||
        pwrite(writer.fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size()))
        writer.failed = true;
    return !writer.failed;
}

bool finishAtomicFile(AtomicFileWriter& writer) {
    if (writer.fd < 0) return false;
    // A failed writer skips the fsync, but the descriptor is still closed and set to -1, so a
    // second finish returns false.
    const bool synced = !writer.failed && fsync(writer.fd) == 0;
    const bool closed = close(writer.fd) == 0;
    writer.fd = -1;
    // The rename is the only step that touches the target, so on any earlier failure the old file
    // stays and only the temporary is unlinked.
    if (!synced || !closed || rename(writer.temporary.c_str(), writer.path.c_str()) != 0) {
        unlink(writer.temporary.c_str());
        return false;
    }
    syncFolder(parentFolder(writer.path));
    if (failStepAsked("Whole Write Renamed:kill")) ::kill(getpid(), SIGKILL);
    return true;
}

void abandonAtomicFile(AtomicFileWriter& writer) {
    if (writer.fd < 0) return;
    close(writer.fd);
    writer.fd = -1;
    unlink(writer.temporary.c_str());
}

bool writeFileAtomically(const std::string& path, std::string_view bytes) {
    AtomicFileWriter writer;
    if (!beginAtomicFile(writer, path)) return false;
    appendAtomicFile(writer, bytes);
    return finishAtomicFile(writer);
}

bool appendFileDurably(const std::string& path, std::string_view bytes) {
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps the open from blocking on a FIFO until the
    // fstat check below refuses it.
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = open(path.c_str(), flags);
    const bool created = fd < 0 && errno == ENOENT;
    // created is true only when this call made the file, so only a new file's folder is synced,
    // and O_EXCL fails if another writer made it in between.
    if (created) fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    struct stat info {};
    bool appended = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // A full disk takes part of an append before the write fails.
    const bool full = appended && failStepAsked("Append:ENOSPC");
    // On failure the file is cut back to info.st_size. For example, a 100-byte file with a 40-byte
    // append under "Append:ENOSPC" gets 20 bytes written, reports failure and is truncated to 100
    // again.
    if (appended && !(writeAll(fd, full ? bytes.substr(0, bytes.size() / 2) : bytes) && !full && fdatasync(fd) == 0)) {
        appended = false;
        if (ftruncate(fd, info.st_size) == 0) fdatasync(fd);
    }
    close(fd);
    if (appended && created) syncFolder(parentFolder(path));
    return appended;
}

bool removeFileDurably(const std::string& path) {
    // A file that was already missing counts as removed, with no folder sync.
    if (unlink(path.c_str()) != 0) return errno == ENOENT;
    syncFolder(parentFolder(path));
    return true;
}

bool isAtomicFileTemporaryName(std::string_view fileName) {
    const size_t mark = fileName.rfind(kTemporaryMark);
    // The last marker counts, and one at position 0 leaves no target name. "a.txt.tmp~42-7"
    // matches, while "a.tmp~42" (no dash) and "a.tmp~-7" (empty pid) do not.
    if (mark == std::string_view::npos || mark == 0) return false;
    const std::string_view tail = fileName.substr(mark + kTemporaryMark.size());
    const size_t dash = tail.find('-');
    const auto isNumber = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return dash != std::string_view::npos && isNumber(tail.substr(0, dash)) && isNumber(tail.substr(dash + 1));
}

namespace {

size_t removeUnfinishedWritesIn(int folder, int depth) {
    // closedir closes the descriptor given to fdopendir, so a duplicate is listed and `folder`
    // stays open for the fstatat, openat and unlinkat below.
    const int listed = dup(folder);
    DIR* stream = listed < 0 ? nullptr : fdopendir(listed);
    if (!stream) {
        if (listed >= 0) close(listed);
        return 0;
    }
    // All names are gathered and the stream is closed before anything is unlinked, because POSIX
    // leaves readdir's results unspecified when entries change during the listing.
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(stream);
    size_t removed = 0;
    for (const std::string& name : names) {
        struct stat st {};
        // Without following links, a link is neither a folder nor a regular file and is skipped;
        // an entry that vanished meanwhile is skipped too.
        if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Depth 0 scans only this folder, and depth 1 also scans its direct sub-folders.
        if (S_ISDIR(st.st_mode) && depth > 0) {
            const int below = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0) continue;
            removed += removeUnfinishedWritesIn(below, depth - 1);
            close(below);
        } else if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && isAtomicFileTemporaryName(name) &&
                   unlinkat(folder, name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace

size_t removeUnfinishedAtomicWrites(const std::string& folder, int depth) {
    // A top folder that is a link, or that cannot be opened, removes nothing and returns 0.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    const size_t removed = removeUnfinishedWritesIn(fd, depth);
    close(fd);
    return removed;
}

bool readWholeFile(const std::string& path, std::string& out) {
    // Non-blocking, and regular files only: a FIFO named like a data or set
    // file would otherwise hold the reader for ever.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return false;
    }
    std::string bytes;
    // The file is read in 64 KiB chunks until read returns 0; out is assigned only after a full
    // read, so a failed read leaves it as it was.
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    out = std::move(bytes);
    return true;
}
