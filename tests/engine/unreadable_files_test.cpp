// Files and folders the user may not read, met by the real engine. Root
// reads everything: as root the road runs in a child become uid 65534.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "engine/archive_changes.h"
#include "engine/copy_queue.h"
#include "engine/engine_wiring.h"
#include "engine/unclean_end.h"
#include "engine/unreadable_files.h"
#include "engine_test_support.h"
#include "foundation/app_config.h"
#include "foundation/app_log.h"
#include "platform/text.h"
#include "test_env.h"

namespace {

size_t notices(const std::wstring& part) {
    size_t count = 0;
    for (const AppLogEntry& entry : appLogSnapshot().entries)
        count += entry.key.find(L"Not archived, could not be read: " + part) != std::wstring::npos;
    return count;
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    EXPECT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size())) << path;
    ::close(fd);
}

// Starts the engine with base/Watch watched into base/Archive, the
// program's own folders beside them (they are never watched).
void startEngine(const std::string& base) {
    for (const char* name : {"HOME", "USERPROFILE", "XDG_CONFIG_HOME", "APPDATA", "XDG_DATA_HOME", "LOCALAPPDATA"})
        setenv(name, (base + "/home").c_str(), 1);
    const std::wstring key = utf8ToWide(base + "/Watch");
    std::filesystem::create_directories(base + "/Archive");
    ASSERT_TRUE(loadAppConfiguration());
    watchFolderMap[key].archivePath = utf8ToWide(base + "/Archive");
    watchFolderMap[key].extensionMap[L"txt"] = ExtensionEntry{L"txt", true, false};
    ASSERT_TRUE(saveAppConfiguration());
    wireEngine();
    ASSERT_TRUE(loadAppConfiguration());
    writeLogLine("start", traceLogPath);
    startStartUpComparison(false);
}

void unreadableRoad(const std::string& base) {
    const std::string watch = base + "/Watch", archive = base + "/Archive";
    const std::wstring key = utf8ToWide(watch);
    std::filesystem::create_directories(watch + "/closed");
    writeFile(watch + "/open.txt", "open", 0600);
    writeFile(watch + "/locked.txt", "locked", 0);
    writeFile(watch + "/closed/inner.txt", "inner", 0600);
    chmod((watch + "/closed").c_str(), 0);
    startEngine(base);

    // The start's comparison: one notice for both, a trace line for each.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(archive + "/open.txt") && notices(L"") == 1; }))
        << "copied: " << std::filesystem::exists(archive + "/open.txt") << ", notices: " << notices(L"") << "\n"
        << readTestFile(traceLogPath);
    EXPECT_EQ(notices(L"1 file and 1 folder[||]3[|] [|]" + key + L"/locked.txt[|] [||]3[|] [|]" + key +
                      L"/closed/[|] "), 1u);
    const std::string trace = readTestFile(traceLogPath);
    EXPECT_NE(trace.find("Unreadable file not archived: " + watch + "/locked.txt\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Unreadable folder not archived: " + watch + "/closed\n"), std::string::npos) << trace;
    // A change the watcher sees, twice, to a file that cannot be read: told once.
    for (const char* content : {"1", "2"}) {
        writeFile(watch + "/writeonly.txt", content, 0200);
        ASSERT_TRUE(waitUntil([&] { return notices(L"1 file[||]3[|] [|]" + key + L"/writeonly.txt") == 1; }));
    }
    EXPECT_EQ(unreadableCountsOf(key).files, 2u);
    EXPECT_EQ(unreadableCountsOf(key).folders, 1u);
    // Readable again: the file's next change and the folder are archived.
    chmod((watch + "/locked.txt").c_str(), 0600);
    writeFile(watch + "/locked.txt", "changed", 0600);
    chmod((watch + "/closed").c_str(), 0700);
    EXPECT_TRUE(waitUntil([&] { return readTestFile(archive + "/locked.txt") == "changed"; }));
    EXPECT_TRUE(waitUntil([&] { return readTestFile(archive + "/closed/inner.txt") == "inner"; }));
    EXPECT_TRUE(waitUntil([&] { return unreadableCountsOf(key).files == 1 && unreadableCountsOf(key).folders == 0; }));
    EXPECT_TRUE(waitUntil([] { return copyQueueCount() == 0; }));
    setApplicationRunning(false);
    EXPECT_TRUE(waitForEngineThreads(10000));
    EXPECT_EQ(notices(L""), 2u) << "each is told once";
}

// A queued file whose folder loses its search right (chmod 600) before the copy.
void folderClosedRoad(const std::string& base) {
    const std::string watch = base + "/Watch", archive = base + "/Archive";
    const std::wstring key = utf8ToWide(watch);
    std::filesystem::create_directories(watch + "/private");
    startEngine(base);
    writeFile(watch + "/private/inner.txt", "inner", 0600);
    ASSERT_TRUE(waitUntil([] { return copyQueueCount() == 1; }));
    chmod((watch + "/private").c_str(), 0600);
    ASSERT_TRUE(waitUntil([&] { return notices(L"1 file[||]3[|] [|]" + key + L"/private/inner.txt") == 1; }))
        << readTestFile(traceLogPath);
    EXPECT_NE(readTestFile(traceLogPath).find("Unreadable file not archived: " + watch + "/private/inner.txt\n"),
              std::string::npos);
    EXPECT_EQ(unreadableCountsOf(key).files, 1u);
    // Reachable again: its next change is archived.
    chmod((watch + "/private").c_str(), 0700);
    writeFile(watch + "/private/inner.txt", "changed", 0600);
    EXPECT_TRUE(waitUntil([&] { return readTestFile(archive + "/private/inner.txt") == "changed"; }));
    EXPECT_TRUE(waitUntil([&] { return unreadableCountsOf(key).files == 0; }));
    // Closed before its change was looked at: told all the same.
    std::filesystem::create_directories(watch + "/late");
    writeFile(watch + "/late/new.txt", "new", 0600);
    chmod((watch + "/late").c_str(), 0600);
    archiveChangedFile({ChangedFile{utf8ToWide(watch + "/late/new.txt"), L"editor"}});
    EXPECT_TRUE(waitUntil([&] { return notices(L"1 file[||]3[|] [|]" + key + L"/late/new.txt") == 1; }));
    setApplicationRunning(false);
    EXPECT_TRUE(waitForEngineThreads(10000));
    EXPECT_EQ(notices(L""), 2u);
}

// Runs the road in a child, as uid 65534 when the tests run as root.
void runAsOrdinaryUser(void (*road)(const std::string& base)) {
    char base[] = "/tmp/varnholt-unreadable-XXXXXX";  // the test root is root's alone
    ASSERT_NE(mkdtemp(base), nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (chown(base, 65534, 65534) != 0 || setgroups(0, nullptr) != 0 ||
                               setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            _exit(90);
        road(base);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (exit code 90: no other user)";
    std::filesystem::remove_all(base);
}

}  // namespace

TEST_F(EngineTest, UnreadableFilesAndFoldersAreToldOnceAndArchivedOnceReadable) {
    setEngineClock(nullptr);
    timings().settleMs = 50;
    timings().watcherStopMs = 500;
    runAsOrdinaryUser(unreadableRoad);
}

TEST_F(EngineTest, AFileWhoseFolderWasClosedAfterItsChangeIsToldOnceAndArchivedOnceReachable) {
    setEngineClock(nullptr);
    timings().settleMs = 2000;
    timings().watcherStopMs = 500;
    runAsOrdinaryUser(folderClosedRoad);
}
