// The version records at scale: 100,000 and 500,000 archived versions (five
// per file) spread over four watch folders, saved, then loaded as at a start.
// Through the calls the program makes, it reports the bytes the process
// writes (its own write count, "wchar" of /proc/self/io) for one new version
// saved as the Copier saves after a batch, for a stop with nothing changed,
// for the stop after that one version, and per version over a run of
// batches; and the resident memory per version after a start loaded them.
//
// VARNHOLT_BENCH_BATCHES (default 50) batches of 100 new versions each.
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "foundation/version_records.h"
#include "foundation/watch_folders.h"
#include "platform/text.h"

namespace {

constexpr int kVersionsPerFile = 5;
constexpr int kFolders = 4;
constexpr int kVersionsPerBatch = 100;

uint64_t writtenBytes() {
    std::ifstream in("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

double residentMiB() {
    std::ifstream in("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    in >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::wstring folderPath(int f) { return L"/home/ann/Projects/folder" + std::to_wstring(f); }
std::wstring archivePath(int f) { return L"/archive/Varnholt/folder" + std::to_wstring(f); }

// One version of file `i`, as the Copier records it.
void addVersion(int i, int version) {
    const int f = i % kFolders;
    const std::wstring name = L"/sub" + std::to_wstring(i % 97) + L"/document_" + std::to_wstring(i);
    addVersionRecord(folderPath(f) + name + L".txt",
                     archivePath(f) + name + L" ~ " + std::to_wstring(1000 + version) + L".txt", L"/usr/bin/editor",
                     true);
}

// What the Copier does once a batch is copied and the records are quiet.
bool saveAsTheCopierDoes() { return !versionRecordsUnsaved() || saveVersionRecordChanges(); }

void clearRecords() {
    {
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        versionRecordMap.clear();
    }
    malloc_trim(0);
}

size_t recordCount() {
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    size_t count = 0;
    for (const auto& [source, versions] : versionRecordMap) count += versions.size();
    return count;
}

// Bytes written by `step`; its time goes to `seconds`.
template <typename Step>
uint64_t bytesWrittenBy(Step step, double& seconds) {
    const uint64_t before = writtenBytes();
    const auto start = std::chrono::steady_clock::now();
    if (!step()) std::fprintf(stderr, "a save failed\n");
    seconds = secondsSince(start);
    return writtenBytes() - before;
}

// A start in a process of its own, so that nothing the filling left in the
// heap counts: the records loaded, their count and the resident memory.
void reportLoad() {
    const double empty = residentMiB();
    const auto start = std::chrono::steady_clock::now();
    loadVersionRecords();
    const double seconds = secondsSince(start);
    const size_t count = recordCount();
    const double loaded = residentMiB();
    std::printf("%zu versions in %llu bytes of records (loaded in %.2f s)\n", count,
                static_cast<unsigned long long>(std::filesystem::file_size(wideToUtf8(versionRecordsFilePath()))),
                seconds);
    std::printf("  resident memory after loading: %.1f MiB, %.0f bytes per version (%.0f over the process before)\n",
                loaded, loaded * 1048576.0 / double(count), (loaded - empty) * 1048576.0 / double(count));
    std::fflush(stdout);
}

void measure(int versions, int batches) {
    clearRecords();
    const int files = versions / kVersionsPerFile;
    for (int i = 0; i < files; ++i)
        for (int v = 0; v < kVersionsPerFile; ++v) addVersion(i, v);
    saveVersionRecords();
    std::fflush(stdout);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (std::system(("'" + self + "' --load").c_str()) != 0) std::fprintf(stderr, "the start failed\n");

    // The same start here, then the saves.
    clearRecords();
    loadVersionRecords();
    double idleStopSeconds = 0, oneSeconds = 0, stopSeconds = 0;
    const uint64_t idleStop = bytesWrittenBy([] { return saveVersionRecords(); }, idleStopSeconds);
    addVersion(files, 0);
    const uint64_t one = bytesWrittenBy(saveAsTheCopierDoes, oneSeconds);
    const uint64_t stop = bytesWrittenBy([] { return saveVersionRecords(); }, stopSeconds);

    // Batches as a busy day brings them, each saved after it is copied.
    const uint64_t before = writtenBytes();
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < batches; ++b) {
        for (int v = 0; v < kVersionsPerBatch; ++v) addVersion(files + 1 + b * kVersionsPerBatch + v, 0);
        saveAsTheCopierDoes();
    }
    const double batchSeconds = secondsSince(start);
    const uint64_t batchBytes = writtenBytes() - before;
    const double added = double(batches) * kVersionsPerBatch;

    std::printf("  one new version, saved as after a batch: %llu bytes (%.3f s)\n",
                static_cast<unsigned long long>(one), oneSeconds);
    std::printf("  stop with nothing changed:               %llu bytes (%.3f s)\n",
                static_cast<unsigned long long>(idleStop), idleStopSeconds);
    std::printf("  stop after that one version:             %llu bytes (%.3f s)\n",
                static_cast<unsigned long long>(stop), stopSeconds);
    std::printf("  %d batches of %d versions: %.0f bytes per version (%.2f s)\n", batches, kVersionsPerBatch,
                double(batchBytes) / added, batchSeconds);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    {
        std::lock_guard<std::mutex> lock(watchFolderMutex);
        for (int f = 0; f < kFolders; ++f) {
            WatchFolderEntry entry;
            entry.archivePath = archivePath(f);
            watchFolderMap[folderPath(f)] = entry;
        }
    }
    if (argc > 1 && std::string(argv[1]) == "--load") {
        reportLoad();
        return 0;
    }
    char folder[] = "/tmp/varnholt-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("LOCALAPPDATA", folder, 1);
    const char* text = std::getenv("VARNHOLT_BENCH_BATCHES");
    const int batches = text && std::atoi(text) > 0 ? std::atoi(text) : 50;
    for (int versions : {100000, 500000}) measure(versions, batches);
    std::string command = std::string("rm -rf ") + folder;
    return std::system(command.c_str()) == 0 ? 0 : 1;
}
