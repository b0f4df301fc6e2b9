// What grows with the archive's history, through the program's own code:
// - every file of a flat folder of 2,000 and 8,000 files rewritten once and
//   archived by the Copier (numbered versions), against cp -r && sync;
// - one check of a folder's archived copies with 5,000 and 20,000 of them
//   deleted by hand, the check after it, and one log line appended to a log
//   of 5,000, 10,000 and 20,000 lines;
// - the minute's check of a folder with 500,000 versions against one with 10:
//   CPU of one pass, its share of a core at one pass a minute, and the peak
//   memory it adds.
// Run by hand; prints the figures.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/archive_changes.h"
#include "engine/archive_prepare.h"
#include "engine/copier.h"
#include "engine/copy_queue.h"
#include "engine/thread_registry.h"
#include "foundation/app_log.h"
#include "foundation/global_defaults.h"
#include "foundation/version_records.h"
#include "foundation/watch_folders.h"
#include "platform/text.h"

namespace {

const std::string kFolder = std::filesystem::current_path().string() + "/bench-scale-archive";
const std::string kWatch = kFolder + "/watch";
const std::string kArchive = kFolder + "/archive";
const std::string kCpTarget = kFolder + "/cp";

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU of the whole process: the copy threads' and the Copier's.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void setUpEngine() {
    setenv("LOCALAPPDATA", (kFolder + "/data").c_str(), 1);
    setApplicationRunning(true);
    timings().settleMs = 0;
    timings().pollMs = 1;
    std::filesystem::create_directories(kWatch);
    std::filesystem::create_directories(kArchive);
    WatchFolderEntry entry;
    entry.archivePath = utf8ToWide(kArchive);
    entry.collisionOption = kCollisionAppendVersion;
    entry.folderType = kFolderTypeDescendents;
    entry.extensionMap[L"*"] = ExtensionEntry{L"*", true, false};
    std::lock_guard<std::mutex> lock(watchFolderMutex);
    watchFolderMap.clear();
    watchFolderMap[utf8ToWide(kWatch)] = entry;
}

void clearRecordsAndLog() {
    {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        versionRecordMap.clear();
    }
    removeAppLogEntriesOfKind(0xFFFFFFFFu);
}

void writeFiles(const std::vector<std::wstring>& paths, const std::string& content) {
    for (const std::wstring& path : paths) std::ofstream(wideToUtf8(path), std::ios::binary) << content << wideToUtf8(path);
}

double copyAll(const std::vector<std::wstring>& paths) {
    std::vector<ChangedFile> changes;
    for (const std::wstring& path : paths) changes.push_back({path, L"bench"});
    archiveChangedFile(changes);
    const double taken = seconds([] { copierThread(); });
    if (copyQueueCount() != 0) std::abort();
    return taken;
}

// Every file of a flat folder rewritten once: the Copier archives each as a
// numbered version beside its first copy.
void BM_RewriteFlatFolder(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    std::filesystem::remove_all(kFolder);
    setUpEngine();
    clearRecordsAndLog();
    std::vector<std::wstring> paths;
    for (int i = 0; i < files; ++i) paths.push_back(utf8ToWide(kWatch + "/file" + std::to_string(i) + ".txt"));
    writeFiles(paths, std::string(4096, 'a'));
    run("sync");
    const double first = copyAll(paths);
    for (auto _ : state) {
        writeFiles(paths, std::string(4096, 'b'));
        run("sync");
        const double cpuBefore = processCpuSeconds();
        const double rewrite = copyAll(paths);
        const double cpu = processCpuSeconds() - cpuBefore;
        std::filesystem::remove_all(kCpTarget);
        run("sync");
        const double cpSync = seconds([] { run("cp -r " + kWatch + " " + kCpTarget + " && sync"); });
        std::fprintf(stderr,
                     "flat folder of %d: first copies %.2f s, rewrite %.2f s (CPU %.2f s), "
                     "cp -r && sync %.2f s\n",
                     files, first, rewrite, cpu, cpSync);
        state.SetIterationTime(rewrite);
        state.counters["first_s"] = first;
        state.counters["rewrite_s"] = rewrite;
        state.counters["cp_sync_s"] = cpSync;
    }
    std::filesystem::remove_all(kFolder);
}
BENCHMARK(BM_RewriteFlatFolder)->Arg(2000)->Arg(8000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Records of `sources` files of `versions` copies each, in sub-folders of
// 500 sources; with `makeCopies` every copy exists (empty), else none does.
void makeRecords(int sources, int versions, bool makeCopies) {
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    versionRecordMap.clear();
    for (int s = 0; s < sources; ++s) {
        const std::string sub = "/d" + std::to_string(s / 500);
        if (s % 500 == 0 && makeCopies) std::filesystem::create_directories(kArchive + sub);
        const std::wstring source = utf8ToWide(kWatch + sub + "/f" + std::to_string(s) + ".txt");
        FileVersionMap& group = versionRecordMap[source];
        for (int v = 0; v < versions; ++v) {
            const std::string name = v == 0 ? "/f" + std::to_string(s) + ".txt"
                                            : "/f" + std::to_string(s) + " ~ " + std::to_string(1000 + v) + ".txt";
            const std::string copy = kArchive + sub + name;
            if (makeCopies) std::ofstream(copy, std::ios::binary).put('x');
            const std::wstring key = utf8ToWide(copy);
            group.emplace(key, FileVersionRecord{key, L"bench", true, false});
        }
    }
}

size_t logSize() { return appLogSnapshot().entries.size(); }

// Copies deleted by hand: one check of the folder, then the next one.
void BM_MissingCopiesCheck(benchmark::State& state) {
    const int missing = static_cast<int>(state.range(0));
    std::filesystem::remove_all(kFolder);
    setUpEngine();
    for (auto _ : state) {
        clearRecordsAndLog();
        checkArchiveInstances(utf8ToWide(kWatch));  // without records: the next check starts at the first
        makeRecords(missing, 1, false);
        const double first = seconds([] { checkArchiveInstances(utf8ToWide(kWatch)); });
        const size_t linesAfterFirst = logSize();
        const double second = seconds([] { checkArchiveInstances(utf8ToWide(kWatch)); });
        const size_t linesAfterSecond = logSize();
        std::fprintf(stderr, "%d copies missing: first check %.3f s (log %zu lines), next check %.3f s (log %zu lines)\n",
                     missing, first, linesAfterFirst, second, linesAfterSecond);
        // Passes on until one finds nothing more (at most eight).
        int passes = 2;
        double sweep = first + second;
        for (bool found = true; found && passes < 8; ++passes)
            sweep += seconds([&] { found = checkArchiveInstances(utf8ToWide(kWatch)) != 0; });
        std::fprintf(stderr, "%d copies missing: %d passes until one finds none, %.3f s in all, log %zu lines\n", missing,
                     passes, sweep, logSize());
        state.SetIterationTime(first);
        state.counters["first_s"] = first;
        state.counters["second_s"] = second;
        state.counters["log_lines"] = static_cast<double>(linesAfterSecond);
    }
    clearRecordsAndLog();
    std::filesystem::remove_all(kFolder);
}
BENCHMARK(BM_MissingCopiesCheck)->Arg(5000)->Arg(20000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// One log line more in a log of the given size (1,000 appended, the mean).
void BM_LogAppend(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    for (auto _ : state) {
        removeAppLogEntriesOfKind(0xFFFFFFFFu);
        for (int i = 0; i < lines; ++i) appendAppLogEntry(L"filler line " + std::to_wstring(i), 4, false);
        const double taken = seconds([] {
            for (int i = 0; i < 1000; ++i) appendAppLogEntry(L"added line " + std::to_wstring(i), 4, false);
        });
        std::fprintf(stderr, "log of %d lines: one more line %.1f us\n", lines, taken * 1000.0);
        state.SetIterationTime(taken / 1000.0);
        state.counters["append_us"] = taken * 1000.0;
    }
    removeAppLogEntriesOfKind(0xFFFFFFFFu);
}
BENCHMARK(BM_LogAppend)->Arg(5000)->Arg(10000)->Arg(20000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// The minute's check of a folder whose copies all exist: 50,000 files of 10
// versions against one file of 10. The Storage Checker starts one folder's
// check per 60.001 s, so with one folder the pass runs once a minute.
void BM_IdleMinuteCheck(benchmark::State& state) {
    const int sources = static_cast<int>(state.range(0));
    std::filesystem::remove_all(kFolder);
    setUpEngine();
    clearRecordsAndLog();
    makeRecords(sources, 10, true);
    run("sync");
    // The first pass warms the disk's caches, as after the first minute, and
    // shows the memory a pass takes on top of the records.
    const double rssBefore = peakRssMiB();
    checkArchiveInstances(utf8ToWide(kWatch));
    const double rssAdded = peakRssMiB() - rssBefore;
    for (auto _ : state) {
        const double cpuBefore = threadCpuSeconds();
        const double wall = seconds([] { checkArchiveInstances(utf8ToWide(kWatch)); });
        const double cpu = threadCpuSeconds() - cpuBefore;
        std::fprintf(stderr,
                     "%d versions: one pass %.4f s CPU (%.4f s wall), %.3f %% of a core at one pass a minute, "
                     "peak memory +%.1f MiB, log %zu lines\n",
                     sources * 10, cpu, wall, cpu / 60.0 * 100.0, rssAdded, logSize());
        state.SetIterationTime(cpu);
        state.counters["pass_cpu_s"] = cpu;
        state.counters["core_percent"] = cpu / 60.0 * 100.0;
        state.counters["peak_added_MiB"] = rssAdded;
    }
    clearRecordsAndLog();
    std::filesystem::remove_all(kFolder);
}
BENCHMARK(BM_IdleMinuteCheck)->Arg(1)->Arg(50000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
