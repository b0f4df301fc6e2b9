/*
 * Tests drive a folder watcher through openDirWatch, waitDirChanges and stopDirWatch, collecting
 * its batches into a Seen record. collectUntil waits in steps until a condition holds or patience
 * runs out. The tests cover several cases: folders made or moved in after the watch starts, reads
 * that must not count as changes, and stop waking every waiter. They also cover sub-folders
 * dropping their watches when removed or moved out, a watch limit set with
 * setDirWatchLimitForTests and lifted again with retryUnwatchedFolders, and queue overflow. A
 * changed marker file works as an ordering fence: once its event arrives, every earlier event has
 * too.
 */
#include "platform/dir_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/text.h"
#include "test_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Upper bound for anything the kernel should deliver promptly, and for the
// burst, whose writing alone takes seconds on a busy disk.
constexpr std::chrono::seconds kPatience = 20s;
// Serves both the reader's collection and the writer's marker loop in the burst test, so each side
// gives up after the same span.
constexpr std::chrono::seconds kBurstPatience = 240s;

// Accumulates every batch across collectUntil calls, so a condition can match a change from an
// earlier batch; overflow and gone stay true once set.
struct Seen {
    std::vector<DirChange> changes;
    std::vector<std::wstring> problems;
    bool overflow = false;
    bool gone = false;

    // Compares the exact wide path, so a doubled separator or a trailing one makes the match fail.
    bool has(DirChangeAction action, const std::string& path) const {
        for (const auto& c : changes) {
            if (c.action == action && c.path == utf8ToWide(path)) return true;
        }
        return false;
    }
    // Matches any action, for cases where the first event for a path may be an add or a modify.
    bool mentions(const std::string& path) const {
        for (const auto& c : changes) {
            if (c.path == utf8ToWide(path)) return true;
        }
        return false;
    }
};

// Gathers batches until `done` holds or patience runs out.
bool collectUntil(DirWatch& w, Seen& seen, const std::function<bool(const Seen&)>& done,
                  std::chrono::seconds patience = kPatience) {
    // The deadline is checked only between waits, so a call can run up to one 500 ms wait past it.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done(seen)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        DirChangeBatch batch;
        // A stopped watch delivers nothing more, so the loop ends at once with whatever the
        // condition says now.
        if (waitDirChanges(w, 500, batch) == DirWaitResult::Stopped) return done(seen);
        for (auto& c : batch.changes) seen.changes.push_back(std::move(c));
        for (auto& p : batch.problems) seen.problems.push_back(std::move(p));
        // Flags are ORed so that a later batch without overflow does not clear an earlier one.
        seen.overflow = seen.overflow || batch.overflow;
        seen.gone = seen.gone || batch.folderGone;
    }
    return true;
}

bool collectUntilSeen(DirWatch& w, Seen& seen, DirChangeAction action, const std::string& path) {
    return collectUntil(w, seen, [&](const Seen& s) { return s.has(action, path); });
}

// EXPECT instead of ASSERT lets the helper return; each caller then stops the test with
// ASSERT_TRUE on the result.
DirWatchPtr openWatch(const std::string& folder, bool recursive) {
    std::vector<std::wstring> problems;
    DirWatchPtr w = openDirWatch(utf8ToWide(folder), recursive, problems);
    EXPECT_TRUE(w);
    EXPECT_TRUE(problems.empty());
    return w;
}

// If the file cannot be read, the value stays 0, which the overflow test takes as a reason to
// skip.
size_t maxQueuedEvents() {
    std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
    size_t value = 0;
    in >> value;
    return value;
}

// Lists only regular files, as full path strings in the same form the burst test writes them.
std::set<std::string> filesBelow(const std::string& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.insert(entry.path().string());
    }
    return files;
}

}  // namespace

TEST(DirWatch, ReportsFileChangesInFolderAndNewSubFolders) {
    const std::string root = makeTestFolder("watch");
    // The trailing separator must not lead to doubled separators in reported paths; the check near
    // the end catches that.
    DirWatchPtr w = openWatch(root + "/", true);  // trailing separator
    ASSERT_TRUE(w);
    Seen seen;

    ASSERT_TRUE(writeTestFile(root + "/a.txt", "one"));
    // Events come in order, so once the Modified event is seen, the Added event of the new file
    // must already be there.
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Modified, root + "/a.txt"));
    EXPECT_TRUE(seen.has(DirChangeAction::Added, root + "/a.txt"));

    // Written under a temporary name, then renamed into place.
    ASSERT_TRUE(writeTestFile(root + "/b.tmp", "two"));
    fs::rename(root + "/b.tmp", root + "/b.txt");
    // A rename inside the tree arrives as a pair: the old name and the new name.
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::RenamedNewName, root + "/b.txt"));
    EXPECT_TRUE(seen.has(DirChangeAction::RenamedOldName, root + "/b.tmp"));

    fs::remove(root + "/a.txt");
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Removed, root + "/a.txt"));

    // A folder created after the watch started, written into at once.
    fs::create_directories(root + "/new/deep");
    ASSERT_TRUE(writeTestFile(root + "/new/deep/c.txt", "three"));
    // new/deep is written at once, possibly before the watcher has a watch on it, so any event
    // naming the file is accepted.
    EXPECT_TRUE(collectUntil(*w, seen, [&](const Seen& s) { return s.mentions(root + "/new/deep/c.txt"); }));
    ASSERT_TRUE(writeTestFile(root + "/new/deep/c.txt", "changed"));
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Modified, root + "/new/deep/c.txt"));
    fs::remove(root + "/new/deep/c.txt");
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Removed, root + "/new/deep/c.txt"));

    // A folder filled elsewhere and moved in: its files predate any watch.
    const std::string outside = makeTestFolder("outside");
    fs::create_directories(outside + "/filled/inner");
    ASSERT_TRUE(writeTestFile(outside + "/filled/x.txt", "x"));
    ASSERT_TRUE(writeTestFile(outside + "/filled/inner/y.txt", "y"));
    // The moved folder's files were never seen by any watch, so they can only appear as Added
    // through a scan of the new folder.
    fs::rename(outside + "/filled", root + "/filled");
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Added, root + "/filled/inner/y.txt"));
    EXPECT_TRUE(seen.has(DirChangeAction::Added, root + "/filled/x.txt"));
    EXPECT_TRUE(seen.has(DirChangeAction::Added, root + "/filled"));  // moved in from outside
    ASSERT_TRUE(writeTestFile(root + "/filled/inner/z.txt", "z"));
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Modified, root + "/filled/inner/z.txt"));

    // 5 = root, new, new/deep, filled and filled/inner.
    EXPECT_EQ(dirWatchFolderCount(*w), 5u);  // root, new, new/deep, filled, filled/inner
    for (const auto& c : seen.changes) EXPECT_EQ(c.path.find(L"//"), std::wstring::npos) << wideToUtf8(c.path);
    EXPECT_TRUE(seen.problems.empty());
}

TEST(DirWatch, ReadingAFileIsNoChange) {
    const std::string root = makeTestFolder("watch");
    ASSERT_TRUE(writeTestFile(root + "/read.txt", "content"));
    DirWatchPtr w = openWatch(root, true);
    ASSERT_TRUE(w);
    EXPECT_EQ(readTestFile(root + "/read.txt"), "content");
    ASSERT_TRUE(writeTestFile(root + "/marker", ""));
    Seen seen;
    // Events arrive in order: once the marker is in, the read would be too.
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Modified, root + "/marker"));
    EXPECT_FALSE(seen.mentions(root + "/read.txt"));
}

TEST(DirWatch, StopWakesEveryWaitingThreadPromptly) {
    const std::string root = makeTestFolder("watch");
    DirWatchPtr w = openWatch(root, false);
    ASSERT_TRUE(w);

    DirChangeBatch batch;
    const auto before = std::chrono::steady_clock::now();
    // A finite wait with nothing happening returns TimedOut, and only after the full 30 ms.
    EXPECT_EQ(waitDirChanges(*w, 30, batch), DirWaitResult::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);

    std::atomic<int> stopped{0};
    std::vector<std::thread> waiters;
    // Three waiters block with -1, which means no timeout, so only stopDirWatch can release them.
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            DirChangeBatch b;
            if (waitDirChanges(*w, -1, b) == DirWaitResult::Stopped) ++stopped;
        });
    }
    std::thread stopper([&] { stopDirWatch(*w); });
    const auto stopAt = std::chrono::steady_clock::now();
    stopper.join();
    for (auto& t : waiters) t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 5s);
    EXPECT_EQ(stopped.load(), 3);

    // Stopped stays stopped, even with changes waiting.
    ASSERT_TRUE(writeTestFile(root + "/late.txt", "x"));
    // Even with a change queued, a stopped watch answers Stopped right away.
    EXPECT_EQ(waitDirChanges(*w, -1, batch), DirWaitResult::Stopped);
    // A second stop on the same watch is accepted.
    stopDirWatch(*w);
}

TEST(DirWatch, NonRecursiveWatchIgnoresSubFolders) {
    const std::string root = makeTestFolder("watch");
    fs::create_directories(root + "/old");
    DirWatchPtr w = openWatch(root, false);
    ASSERT_TRUE(w);
    fs::create_directories(root + "/new");
    ASSERT_TRUE(writeTestFile(root + "/old/a.txt", "a"));
    ASSERT_TRUE(writeTestFile(root + "/new/b.txt", "b"));
    ASSERT_TRUE(writeTestFile(root + "/top.txt", "t"));
    Seen seen;
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Modified, root + "/top.txt"));
    EXPECT_FALSE(seen.mentions(root + "/old/a.txt"));
    EXPECT_FALSE(seen.mentions(root + "/new/b.txt"));
    // new is an entry of the watched root, so its creation is reported, but it gets no watch of
    // its own, and the count stays 1.
    EXPECT_TRUE(seen.has(DirChangeAction::Added, root + "/new"));
    EXPECT_EQ(dirWatchFolderCount(*w), 1u);
}

TEST(DirWatch, RemovedAndRenamedSubFoldersDropTheirWatches) {
    const std::string root = makeTestFolder("watch");
    fs::create_directories(root + "/a/b/c");
    DirWatchPtr w = openWatch(root, true);
    ASSERT_TRUE(w);
    // 4 = root, a, a/b and a/b/c.
    EXPECT_EQ(dirWatchFolderCount(*w), 4u);
    Seen seen;

    // Renamed inside the tree: same number of watches, new names reported.
    fs::rename(root + "/a", root + "/a2");
    ASSERT_TRUE(writeTestFile(root + "/a2/b/c/f.txt", "f"));
    // Written before or after the new name's watch took hold: seen either way.
    EXPECT_TRUE(collectUntil(*w, seen, [&](const Seen& s) { return s.mentions(root + "/a2/b/c/f.txt"); }));
    EXPECT_TRUE(seen.has(DirChangeAction::RenamedOldName, root + "/a"));
    EXPECT_TRUE(seen.has(DirChangeAction::RenamedNewName, root + "/a2"));
    // Renaming inside the tree keeps the same 4 watches under their new names.
    EXPECT_EQ(dirWatchFolderCount(*w), 4u);

    // Moved out of the tree: it is gone from here and no longer watched.
    const std::string outside = makeTestFolder("outside");
    fs::rename(root + "/a2", outside + "/a2");
    ASSERT_TRUE(writeTestFile(outside + "/a2/b/c/g.txt", "g"));
    // The marker fences the move: once its event is seen, the events from the move have already
    // been handled.
    ASSERT_TRUE(writeTestFile(root + "/marker1", ""));
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Modified, root + "/marker1"));
    // A folder moved out of the tree is reported as Removed, not as a rename, and its three
    // watches are dropped.
    EXPECT_TRUE(seen.has(DirChangeAction::Removed, root + "/a2"));
    for (const auto& c : seen.changes) EXPECT_EQ(c.path.find(L"g.txt"), std::wstring::npos);
    EXPECT_EQ(dirWatchFolderCount(*w), 1u);

    // Created and removed again: the watch goes with it.
    fs::create_directories(root + "/d/e");
    ASSERT_TRUE(writeTestFile(root + "/marker2", ""));
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Modified, root + "/marker2"));
    // 3 = root, d and d/e.
    EXPECT_EQ(dirWatchFolderCount(*w), 3u);
    fs::remove_all(root + "/d");
    ASSERT_TRUE(writeTestFile(root + "/marker3", ""));
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Modified, root + "/marker3"));
    EXPECT_TRUE(seen.has(DirChangeAction::Removed, root + "/d"));
    EXPECT_EQ(dirWatchFolderCount(*w), 1u);

    // The watched folder itself removed.
    fs::remove_all(root);
    // Removing the root raises the gone flag and leaves no watches.
    EXPECT_TRUE(collectUntil(*w, seen, [](const Seen& s) { return s.gone; }));
    EXPECT_EQ(dirWatchFolderCount(*w), 0u);
}

TEST(DirWatch, FoldersOutOfWatchesAreCountedAndWatchedOnceWatchesAreFreed) {
    const std::string root = makeTestFolder("watch");
    for (int i = 0; i < 5; ++i) fs::create_directories(root + "/s" + std::to_string(i));
    // The limit is set before opening. Root plus s0 to s4 make 6 folders: 3 get watches and 3 are
    // counted as unwatched.
    setDirWatchLimitForTests(3);
    std::vector<std::wstring> problems;
    DirWatchPtr w = openDirWatch(utf8ToWide(root), true, problems);
    ASSERT_TRUE(w);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(dirWatchFolderCount(*w), 3u);
    EXPECT_EQ(dirWatchUnwatchedFolderCount(*w), 3u);
    const std::wstring text = dirWatchUnwatchedText(*w);
    EXPECT_NE(text.find(L"3 folders of the watch folder " + utf8ToWide(root) + L" are not watched"), std::wstring::npos);
    EXPECT_NE(text.find(L"fs.inotify.max_user_watches"), std::wstring::npos);

    // New folders past the limit are counted; the root still reports.
    fs::create_directories(root + "/t1/deep");
    ASSERT_TRUE(writeTestFile(root + "/top.txt", "t"));
    Seen seen;
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Modified, root + "/top.txt"));
    // Unwatched folders are reported through the counters and text, not as batch problems.
    EXPECT_TRUE(seen.problems.empty());
    EXPECT_EQ(dirWatchUnwatchedFolderCount(*w), 5u);
    DirChangeBatch batch;
    retryUnwatchedFolders(*w, batch);
    // With no watch free, a retry brings no folder in late.
    EXPECT_TRUE(batch.lateFolders.empty());

    // A watched folder removed frees its watch: the next try takes it.
    const uint64_t freed = dirWatchesFreedCount();
    std::string removed;
    // The test does not fix which s-folders got watches, so they are removed one by one until a
    // removal lowers the watched count; each marker makes sure that removal's events were handled.
    for (int i = 0; i < 5 && removed.empty(); ++i) {
        const std::string folder = root + "/s" + std::to_string(i);
        const size_t before = dirWatchFolderCount(*w);
        fs::remove_all(folder);
        ASSERT_TRUE(writeTestFile(root + "/m" + std::to_string(i), ""));
        EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Modified, root + "/m" + std::to_string(i)));
        if (dirWatchFolderCount(*w) < before) removed = folder;
    }
    ASSERT_FALSE(removed.empty());
    EXPECT_GT(dirWatchesFreedCount(), freed);
    retryUnwatchedFolders(*w, batch);
    // One watch was freed under a limit of 3, so exactly one unwatched folder takes it.
    ASSERT_EQ(batch.lateFolders.size(), 1u);

    // Without the limit every folder left is watched and reports.
    setDirWatchLimitForTests(0);
    retryUnwatchedFolders(*w, batch);
    EXPECT_EQ(dirWatchUnwatchedFolderCount(*w), 0u);
    // Starts at 1 for the root, which recursive_directory_iterator does not yield.
    size_t folders = 1;
    for (const auto& entry : fs::recursive_directory_iterator(root)) folders += entry.is_directory() ? 1 : 0;
    EXPECT_EQ(dirWatchFolderCount(*w), folders);
    // Each folder brought in late must now report changes of its own.
    for (const std::wstring& late : batch.lateFolders) {
        const std::string file = wideToUtf8(late) + "/late.txt";
        ASSERT_TRUE(writeTestFile(file, "l"));
        EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Modified, file));
    }

    // A folder that cannot be watched at all.
    problems.clear();
    // A missing folder gives no watch and exactly one problem.
    EXPECT_FALSE(openDirWatch(utf8ToWide(root + "/missing"), true, problems));
    EXPECT_EQ(problems.size(), 1u);
}

TEST(DirWatch, OverflowIsReportedAndWatchingGoesOnInNewFolders) {
    const size_t queued = maxQueuedEvents();
    // A queue size that cannot be read, or one so large that filling it would take too long, skips
    // the test.
    if (queued == 0 || queued > 200000) GTEST_SKIP() << "event queue too large to fill: " << queued;
    const std::string root = makeTestFolder("watch");
    DirWatchPtr w = openWatch(root, true);
    ASSERT_TRUE(w);
    // Each small file gives at least two events; nobody reads meanwhile.
    const size_t files = queued / 2 + 100;
    for (size_t i = 0; i < files; ++i) {
        // during is made halfway through, while events are likely already being lost; it must
        // still end up watched.
        if (i == files / 2) fs::create_directories(root + "/during");
        ASSERT_TRUE(writeTestFile(root + "/f" + std::to_string(i), "x"));
    }
    Seen seen;
    EXPECT_TRUE(collectUntil(*w, seen, [](const Seen& s) { return s.overflow; }));
    // The overflow is reported as exactly one problem, not one per lost event.
    EXPECT_EQ(seen.problems.size(), 1u);
    // The folder made while events were lost is watched now.
    ASSERT_TRUE(writeTestFile(root + "/during/after.txt", "a"));
    EXPECT_TRUE(collectUntilSeen(*w, seen, DirChangeAction::Modified, root + "/during/after.txt"));
    // 2 = root and during.
    EXPECT_EQ(dirWatchFolderCount(*w), 2u);
}

TEST(DirWatch, BurstOfFilesLosesNothing) {
    const std::string root = makeTestFolder("burst");
    DirWatchPtr w = openWatch(root, true);
    ASSERT_TRUE(w);
    const std::string marker = root + "/end-marker";

    Seen seen;
    std::atomic<bool> finished{false};
    std::atomic<bool> readerDone{false};
    // Reading runs alongside the writing, so the queue drains while the 20000 files are written.
    std::thread reader([&] {
        size_t checked = 0;
        finished = collectUntil(*w, seen, [&](const Seen& s) {
            // checked survives across calls, so each change is scanned once instead of on every
            // new batch.
            for (; checked < s.changes.size(); ++checked) {
                if (s.changes[checked].path == utf8ToWide(marker)) return true;
            }
            return false;
        }, kBurstPatience);
        readerDone = true;
    });
    std::set<std::string> written;
    std::string folder = root;
    for (int i = 0; i < 20000; ++i) {
        // True for i = 1250, 3750, …, 18750: 8 times, each making sub<i> and sub<i>/inner, which
        // gives the 1 + 2 × 8 watches expected at the end.
        if (i % 2500 == 1250) {
            folder = root + "/sub" + std::to_string(i) + "/inner";
            fs::create_directories(folder);
        }
        const std::string path = folder + "/f" + std::to_string(i);
        EXPECT_TRUE(writeTestFile(path, "burst"));
        written.insert(path);
    }
    // Events come in order: the marker arrives after every earlier event. It
    // is written again until seen, since an overflow may drop it.
    const auto deadline = std::chrono::steady_clock::now() + kBurstPatience;
    // The marker is rewritten every 20 ms until the reader finishes or the deadline passes.
    while (!readerDone && std::chrono::steady_clock::now() < deadline) {
        EXPECT_TRUE(writeTestFile(marker, ""));
        std::this_thread::sleep_for(20ms);
    }
    reader.join();
    ASSERT_TRUE(finished.load());

    std::set<std::wstring> reported;
    for (const auto& c : seen.changes) reported.insert(c.path);
    std::set<std::string> found;
    // After an overflow, files present on disk count as found, as the watcher's rescan would find
    // them.
    if (seen.overflow) found = filesBelow(root);  // what the watcher's rescan would find
    size_t lost = 0;
    for (const auto& path : written) {
        // A file is lost only if it was neither reported nor found on disk.
        if (!reported.count(utf8ToWide(path)) && !found.count(path)) ++lost;
    }
    EXPECT_EQ(lost, 0u) << "overflow: " << seen.overflow;
    if (!seen.overflow) {
        EXPECT_TRUE(seen.problems.empty());
    }
    EXPECT_EQ(dirWatchFolderCount(*w), 1u + 2u * 8u);
}

TEST(DirWatch, FoldersFoundInALateFolderAreKeptWhenTheLimitHitsAgain) {
    const std::string root = makeTestFolder("watch");
    fs::create_directories(root + "/P");
    // With a limit of 1, only the root is watched and P is counted as unwatched.
    setDirWatchLimitForTests(1);
    std::vector<std::wstring> problems;
    DirWatchPtr w = openDirWatch(utf8ToWide(root), true, problems);
    ASSERT_TRUE(w);
    EXPECT_EQ(dirWatchUnwatchedFolderCount(*w), 1u);
    // Made while P has no watch: nobody sees them.
    for (const char* name : {"a", "b", "c"}) fs::create_directories(root + "/P/" + name);
    setDirWatchLimitForTests(3);
    DirChangeBatch batch;
    retryUnwatchedFolders(*w, batch);
    // Under a limit of 3, the retry watches P, scans it and takes one of a, b and c: root, P and
    // one child.
    EXPECT_EQ(dirWatchFolderCount(*w), 3u);
    EXPECT_EQ(dirWatchUnwatchedFolderCount(*w), 2u) << "both folders still without a watch are kept";
    setDirWatchLimitForTests(0);
    retryUnwatchedFolders(*w, batch);
    // With the limit lifted, every folder is watched: root, P, a, b and c.
    EXPECT_EQ(dirWatchFolderCount(*w), 5u);
}
