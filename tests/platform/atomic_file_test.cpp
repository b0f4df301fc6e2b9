/*
 * Tests whole-file writes: the content is replaced in full, embedded NUL bytes and empty content
 * included, and the file's permission bits are kept. Failed writes must leave the old file and no
 * temporary name behind. namesIn lists a folder, sorted, so any stray entry makes the comparison
 * fail. The last test forks a child that starts a write and kills itself partway through. It then
 * checks that removeUnfinishedAtomicWrites removes that one leftover and none of the look-alike
 * entries placed beside it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "test_env.h"

namespace {

// Every name in the folder, so a left-over temporary file shows.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(AtomicFile, WritesReplacesAndKeepsMode) {
    const std::string folder = makeTestFolder("atomic");
    const std::string path = folder + "/data.dat";
    // The explicit length of 11 keeps the NUL inside the literal, so the check covers binary
    // content and not just a C string.
    ASSERT_TRUE(writeFileAtomically(path, std::string("first\0bytes", 11)));
    std::string out;
    ASSERT_TRUE(readWholeFile(path, out));
    EXPECT_EQ(out, std::string("first\0bytes", 11));

    // The mode is narrowed before the replace; the check below proves the replacement took over
    // 0600 instead of a default mode.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const std::string big(300000, 'b');
    ASSERT_TRUE(writeFileAtomically(path, big));
    ASSERT_TRUE(readWholeFile(path, out));
    EXPECT_EQ(out, big);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    ASSERT_TRUE(writeFileAtomically(path, ""));
    ASSERT_TRUE(readWholeFile(path, out));
    EXPECT_EQ(out, "");
    // After three successful writes only the target is listed, so no temporary survived any of
    // them.
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"data.dat"});

    EXPECT_FALSE(readWholeFile(folder + "/missing", out));
    // Reading a folder must fail just as reading a missing path does.
    EXPECT_FALSE(readWholeFile(folder, out));
}

TEST(AtomicFile, FailedSaveKeepsOldFileAndLeavesNoTemporary) {
    const std::string folder = makeTestFolder("atomic");
    std::string out;
    // The parent is a file, or missing.
    ASSERT_TRUE(writeFileAtomically(folder + "/plain", "old"));
    EXPECT_FALSE(writeFileAtomically(folder + "/plain/child.dat", "new"));
    EXPECT_FALSE(writeFileAtomically(folder + "/missing/child.dat", "new"));
    // An empty path and a path ending in a separator name no file, so both must fail.
    EXPECT_FALSE(writeFileAtomically("", "new"));
    EXPECT_FALSE(writeFileAtomically(folder + "/", "new"));
    // The target is a folder: never replaced.
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0700), 0);
    EXPECT_FALSE(writeFileAtomically(folder + "/sub", "new"));
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/sub"));
    ASSERT_TRUE(readWholeFile(folder + "/plain", out));
    EXPECT_EQ(out, "old");
    // Only the two entries made on purpose remain; none of the failed writes left a temporary.
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"plain", "sub"}));
}

TEST(AtomicFile, ReadOnlyFolderKeepsOldFile) {
    // root ignores the folder's missing write bit, so the failure this test expects could not
    // happen.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    const std::string folder = makeTestFolder("atomic");
    const std::string path = folder + "/keep.dat";
    ASSERT_TRUE(writeFileAtomically(path, "old"));
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    EXPECT_FALSE(writeFileAtomically(path, "new"));
    // Write permission is given back before the checks, so the folder is writable again whatever
    // they find.
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    std::string out;
    ASSERT_TRUE(readWholeFile(path, out));
    EXPECT_EQ(out, "old");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"keep.dat"});
}

// A kill during a whole write leaves its temporary; the data folder's lock
// holder removes such leftovers at its start, and only those.
TEST(AtomicFile, TheTemporariesOfKilledWritesGoAndNothingElse) {
    const std::string data = makeTestFolder("unfinished");
    const std::string deep = data + "/FileMetaData/staging/set";
    std::filesystem::create_directories(deep);
    ASSERT_TRUE(writeFileAtomically(deep + "/abc.md", "old"));
    // The fork keeps the SIGKILL inside the child; the parent stays alive to inspect what the
    // killed write left.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        AtomicFileWriter writer;
        if (beginAtomicFile(writer, deep + "/abc.md") && appendAtomicFile(writer, "new, never finished"))
            kill(getpid(), SIGKILL);
        // Reached only if beginning or appending failed, so the WIFSIGNALED check below tells that
        // apart from a real kill.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Two names: abc.md and the temporary of the write that never finished.
    ASSERT_EQ(namesIn(deep).size(), 2u);
    const std::vector<std::string> users = {"notes.tmp~draft", "a.tmp~12", ".tmp~1-2", "b.tmp~1-2.txt"};
    for (const std::string& name : users) ASSERT_TRUE(writeTestFile(data + "/" + name, "mine"));
    std::filesystem::create_symlink(deep + "/abc.md", data + "/link.tmp~1-2");
    std::filesystem::create_directory(data + "/folder.tmp~1-2");

    // Exactly one entry is removed: only the killed write's temporary goes, while the user files,
    // the symlink and the folder with similar names stay.
    EXPECT_EQ(removeUnfinishedAtomicWrites(data, 6), 1u);
    EXPECT_EQ(namesIn(deep), std::vector<std::string>{"abc.md"});
    EXPECT_EQ(readTestFile(deep + "/abc.md"), "old");
    // 4 user files, plus the symlink, the folder and FileMetaData give 7 entries.
    EXPECT_EQ(namesIn(data).size(), users.size() + 3);
}
