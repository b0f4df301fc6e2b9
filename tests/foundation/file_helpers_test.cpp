/*
 * Tests the file helpers against real files and folders made under a folder from makeTestFolder:
 * path and size tests, byte comparison, folder-chain creation, tree walks, the name behind an open
 * descriptor, placeholder paths, and finding the first folder below the root. Each test writes its
 * own files with writeTestFile and, where a comparison looks at write times, sets them with
 * setWriteTime before calling the helper. The placeholder test fills the shared watchFolderMap
 * under watchFolderMutex and empties it again at both ends, so other tests see no watch folders.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "foundation/file_helpers.h"
#include "foundation/security.h"
#include "foundation/watch_folders.h"
#include "platform/text.h"
#include "test_env.h"

namespace {
// The helpers take wide paths, while the test builds its paths as UTF-8 strings.
std::wstring wide(const std::string& text) { return utf8ToWide(text); }

void setWriteTime(const std::string& path, time_t seconds) {
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second sets the
    // modification time to whole seconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    // An ASSERT in a void helper returns only from the helper, so the calling test goes on after a
    // failure here.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}
}  // namespace

TEST(FileHelpers, PathTestsAndSizes) {
    const std::string folder = makeTestFolder("tests");
    const std::string file = folder + "/f.txt";
    ASSERT_TRUE(writeTestFile(file, "abc"));
    EXPECT_TRUE(isExistingFile(wide(file)));
    EXPECT_FALSE(isExistingFolder(wide(file)));
    EXPECT_TRUE(isExistingFolder(wide(folder)));
    EXPECT_FALSE(isExistingFile(wide(folder)));
    EXPECT_FALSE(isExistingFile(wide(folder + "/none")));
    EXPECT_FALSE(isExistingFolder(wide(folder + "/none")));
    // free starts at 7 so the failing call below can show that it writes 0 rather than leaving the
    // value alone.
    uint64_t size = 0, free = 7;
    EXPECT_TRUE(getFileSize(wide(file), size));
    EXPECT_EQ(size, 3u);
    EXPECT_TRUE(getDiskFreeSpace(L"/", free));
    // A path with no separator fails and still sets the output to zero.
    EXPECT_FALSE(getDiskFreeSpace(L"no-separator", free));
    EXPECT_EQ(free, 0u);
    // The file was written and closed above, so no open handle holds it.
    EXPECT_FALSE(isFileLocked(wide(file)));
}

TEST(FileHelpers, FilesAreEqual) {
    // A shared setting; the zero stays for every later test in the same process.
    fileSizeRetryDelayMs = 0;
    const std::string folder = makeTestFolder("equal");
    const std::string a = folder + "/a", b = folder + "/b";
    // 131072 * 2 + 5 = 262149 bytes: two whole 131072-byte blocks and a final block of 5, so the
    // one differing byte is in the short tail.
    std::string content(131072 * 2 + 5, 'x');
    ASSERT_TRUE(writeTestFile(a, content));
    content.back() = 'y';  // differs in the last, short block
    ASSERT_TRUE(writeTestFile(b, content));
    setWriteTime(a, 1000);
    setWriteTime(b, 2000);
    // The times differ, so the bytes are read and the last one decides.
    EXPECT_FALSE(filesAreEqual(wide(a), wide(b)));
    setWriteTime(b, 1000);  // same size and time: equal without reading
    EXPECT_TRUE(filesAreEqual(wide(a), wide(b)));
    // A stop ends a comparison before it reads bytes, and tells nothing.
    const auto stop = [] { return true; };
    // With false, equal size and time still decide without reading, so the stop changes nothing;
    // with true the comparison goes on to the bytes and the stop returns Stopped.
    EXPECT_EQ(compareFiles(wide(a), wide(b), false, stop), FileComparison::Equal);
    EXPECT_EQ(compareFiles(wide(a), wide(b), true, stop), FileComparison::Stopped);

    // Equal bytes, different times; also an exact multiple of the block size.
    for (size_t length : {size_t{131072 * 2}, size_t{10}, size_t{0}}) {
        ASSERT_TRUE(writeTestFile(a, std::string(length, 'q')));
        ASSERT_TRUE(writeTestFile(b, std::string(length, 'q')));
        // Only b's time is moved, so each comparison must read the bytes to answer true.
        setWriteTime(b, 5000);
        EXPECT_TRUE(filesAreEqual(wide(a), wide(b))) << length;
    }
    // a now holds the 0 bytes of the last loop pass, so the sizes differ.
    ASSERT_TRUE(writeTestFile(b, "qq"));
    EXPECT_FALSE(filesAreEqual(wide(a), wide(b)));
    // A missing file gives false rather than an error.
    EXPECT_FALSE(filesAreEqual(wide(a), wide(folder + "/missing")));
}

TEST(FileHelpers, FolderChains) {
    const std::string folder = makeTestFolder("chain");
    EXPECT_TRUE(makeDirectoryPathWithSD(wide(folder + "/A/B/")));
    EXPECT_TRUE(isExistingFolder(wide(folder + "/A/B")));
    struct stat st {};
    ASSERT_EQ(stat((folder + "/A/B").c_str(), &st), 0);
    // The WithSD variant leaves the new folder readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(makeDirectoryPathWithSD(wide(folder + "/C/D")));  // no final "/": only C
    EXPECT_TRUE(isExistingFolder(wide(folder + "/C")));
    EXPECT_FALSE(isExistingFolder(wide(folder + "/C/D")));
    // A doubled separator is passed over rather than failing the chain.
    EXPECT_TRUE(makeDirectoryPath(wide(folder + "/E//F/")));
    EXPECT_TRUE(isExistingFolder(wide(folder + "/E/F")));
    ASSERT_EQ(stat((folder + "/E").c_str(), &st), 0);
    // The plain variant never makes the folder writable by others.
    EXPECT_EQ(st.st_mode & 0002, 0u);
    // A file in the way fails; a path from an unset variable is never created.
    ASSERT_TRUE(writeTestFile(folder + "/file", ""));
    // A regular file in the middle of the chain stops the creation.
    EXPECT_FALSE(makeDirectoryPath(wide(folder + "/file/x/")));
    EXPECT_FALSE(makeDirectoryPathWithSD(L"?/Morvane/QZR/"));
    // Relative paths are refused outright.
    EXPECT_FALSE(makeDirectoryPath(L"relative/dir/"));
    // Checks that the refused "?" path left no folder named "?" in the working directory.
    EXPECT_FALSE(std::filesystem::exists("?"));
}

TEST(FileHelpers, FolderWalks) {
    const std::string root = makeTestFolder("walk");
    ASSERT_TRUE(makeDirectoryPath(wide(root + "/a/b/c/")));
    ASSERT_TRUE(makeDirectoryPath(wide(root + "/.hidden/")));
    // Folders alone, even a hidden one, do not count as files.
    EXPECT_FALSE(folderHasFiles(wide(root)));
    std::vector<std::wstring> folders;
    // Without recursion only a and .hidden are listed.
    EXPECT_EQ(listFolderTree(wide(root), folders, false), 2u);
    // The count returned is the size of the vector: the 2 already there plus a, a/b, a/b/c and
    // .hidden.
    EXPECT_EQ(listFolderTree(wide(root), folders, true), 6u);  // appends
    // The deepest folder comes last in the appended part.
    EXPECT_EQ(folders.back(), wide(root + "/a/b/c"));
    ASSERT_TRUE(writeTestFile(root + "/.hidden/secret", "s"));
    // A file inside a hidden folder counts.
    EXPECT_TRUE(folderHasFiles(wide(root)));

    ASSERT_TRUE(writeTestFile(root + "/a/b/c/deep.txt", "d"));
    ASSERT_TRUE(writeTestFile(root + "/top.txt", "t"));
    // Links are never followed: neither the loop nor a link to a file is
    // listed, and a named pipe is no file.
    ASSERT_EQ(symlink(root.c_str(), (root + "/a/loop").c_str()), 0);
    ASSERT_EQ(symlink((root + "/top.txt").c_str(), (root + "/a/top-link").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/a/pipe").c_str(), 0600), 0);
    EXPECT_TRUE(folderHasFiles(wide(root + "/a/b")));
    std::vector<std::wstring> files;
    // Without recursion, and with a trailing separator on the root, only top.txt is found.
    EXPECT_EQ(listFilesRecursive(wide(root + "/"), files, false), 1u);
    files.clear();
    listFilesRecursive(wide(root), files, true);
    // Sorted because the test does not rely on the walk's order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::wstring>{wide(root + "/.hidden/secret"), wide(root + "/a/b/c/deep.txt"),
                                                wide(root + "/top.txt")}));
    // A missing folder adds nothing, and the return is still the vector's full size.
    EXPECT_EQ(listFilesRecursive(wide(root + "/missing"), files, true), 3u);
}

TEST(FileHelpers, NameFromOpenFile) {
    const std::string folder = makeTestFolder("Handle");
    ASSERT_TRUE(writeTestFile(folder + "/Data.TXT", "content"));
    ASSERT_TRUE(writeTestFile(folder + "/empty", ""));
    int fd = open((folder + "/Data.TXT").c_str(), O_RDONLY);
    // The path comes back with its case as written.
    EXPECT_EQ(getFileNameFromHandle(fd), wide(folder + "/Data.TXT"));
    close(fd);
    fd = open((folder + "/empty").c_str(), O_RDONLY);
    // An empty file gives an empty name.
    EXPECT_EQ(getFileNameFromHandle(fd), L"");
    close(fd);
}

TEST(FileHelpers, PlaceholdersAndOverlap) {
    EXPECT_EQ(makePlaceholderPath(L"/home/ann/Docs/a.txt", L"/home/ann", L"root"), L"{{root}}/Docs/a.txt");
    // A trailing separator on the folder gives the same result.
    EXPECT_EQ(makePlaceholderPath(L"/home/ann/Docs/a.txt", L"/home/ann/", L"root"), L"{{root}}/Docs/a.txt");
    EXPECT_EQ(expandPlaceholderPath(L"{{root}}/Docs/a.txt", L"root", L"/mnt/arch"), L"/mnt/arch/Docs/a.txt");
    // The placeholder name matches without regard to case, and the target's trailing separator is
    // not doubled.
    EXPECT_EQ(expandPlaceholderPath(L"{{ROOT}}/Docs/a.txt", L"root", L"/mnt/arch/"), L"/mnt/arch/Docs/a.txt");
    // The folder test stops at a separator, and names keep their case.
    EXPECT_EQ(makePlaceholderPath(L"/data2/x", L"/data", L"root"), L"");
    EXPECT_EQ(makePlaceholderPath(L"/Home/ann/x", L"/home/ann", L"root"), L"");
    // An empty folder never matches; the root "/" below does.
    EXPECT_EQ(makePlaceholderPath(L"/x", L"", L"root"), L"");
    EXPECT_EQ(makePlaceholderPath(L"/a/b", L"/", L"root"), L"{{root}}/a/b");
    // The placeholder must be followed by a separator.
    EXPECT_EQ(expandPlaceholderPath(L"{{root}}x/a", L"root", L"/m"), L"");
    // A path without the placeholder expands to nothing.
    EXPECT_EQ(expandPlaceholderPath(L"/plain", L"root", L"/m"), L"");

    size_t overlap = 0;
    EXPECT_EQ(mergePathOverlap(L"/w/docs/", L"/x/docs/a.txt", overlap), L"/w/docs/a.txt");
    // 6 is the length of the shared part "/docs/", which ends the first path and is found in the
    // second.
    EXPECT_EQ(overlap, 6u);
    EXPECT_EQ(mergePathOverlap(L"/w/", L"zzz", overlap), L"");
    EXPECT_EQ(overlap, 0u);
    // No overlap gives an empty result.
    EXPECT_EQ(mergePathOverlap(L"/abc/", L"x", overlap), L"");

    {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        watchFolderMap.clear();
    }
    EXPECT_EQ(findWatchFolderForPath(L"/home/ann/docs/a.txt"), L"");
    {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        watchFolderMap[L"/home/ann/docs"] = WatchFolderEntry{};
        watchFolderMap[L"/srv/music"] = WatchFolderEntry{};
    }
    // The result is the given path itself, not the watch folder that holds it.
    EXPECT_EQ(findWatchFolderForPath(L"/home/ann/docs/a.txt"), L"/home/ann/docs/a.txt");
    // The lock is held to the end of the test while the map is emptied for later tests.
    std::lock_guard<std::mutex> lock(watchFolderMutex);
    watchFolderMap.clear();
}

TEST(FileHelpers, FirstPathPartIsTheFirstFolderBelowTheRoot) {
    EXPECT_EQ(firstPathPart(L"/home/Ann/Docs/a.txt"), L"/home");
    EXPECT_EQ(firstPathPart(L"/home/"), L"/home");
    // Repeated separators are passed over before and after the first folder.
    EXPECT_EQ(firstPathPart(L"//srv//x"), L"/srv");
    EXPECT_EQ(firstPathPart(L"/Data2/x"), L"/Data2");  // ends at the separator, keeps its case
    EXPECT_EQ(firstPathPart(L"/a.txt"), L"");          // a file of the root: no folder
    EXPECT_EQ(firstPathPart(L"/"), L"");
    // Separators alone hold no folder.
    EXPECT_EQ(firstPathPart(L"///"), L"");
    EXPECT_EQ(firstPathPart(L""), L"");
    EXPECT_EQ(firstPathPart(L"home/ann/a.txt"), L"");  // not absolute
    EXPECT_EQ(firstPathPart(L"./sub/a.txt"), L"");
}
