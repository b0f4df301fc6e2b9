// The settle time as people meet it, through the real program with the
// product's 10-second settle time (the binary as for bench_program_burst).
//
// busy_neighbour: a log beside a document gets a line every 0.5 s; right
// after one of the log's copies appears the document is saved ("state 1"),
// then again every 15 s. Counts the document states kept among those
// written, and the log's versions with the longest time between two of them.
//
// stream_neighbour: beside a document, 100 new files a second are written
// into a folder of the same watch folder (a download of many parts, a
// build); the document is saved every 11.5 s, 8 times. Counts the document
// states kept among those written, and the longest time from a state's
// fall due (its save plus the settle time) to its copy.
//
// touched_1GiB: an archived 1 GiB file is touched (its time changes, its
// bytes do not); a document saved 2 s after the touch's settle time is timed
// until its copy appears. Counts the bytes the program reads meanwhile
// (/proc/<pid>/io: rchar, every read call; read_bytes, from the disk) against
// the file's size, until the program has read nothing for 10 s.
//
// Run from a folder on the disk to measure; each case takes about two minutes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>

#include "bench_support.h"
#include "program_support.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kFolder = fs::current_path().string() + "/bench-program-settle";
constexpr uint32_t kSettleMs = 10000;  // the product's

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// The archived copies whose name begins with `stem`, oldest first by change time.
std::vector<std::pair<double, std::string>> copiesOf(const Program& program, const std::string& stem) {
    std::vector<std::pair<double, std::string>> copies;
    for (const auto& entry : fs::directory_iterator(program.archive)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.rfind(stem, 0) != 0) continue;
        struct stat st {};
        if (stat(entry.path().c_str(), &st) == 0) copies.emplace_back(seconds(st.st_ctim), entry.path().string());
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void BM_BusyNeighbour(benchmark::State& state) {
    constexpr int kStates = 6;
    for (auto _ : state) {
        Program program(kFolder + "/busy", kSettleMs);
        program.install();
        program.start();
        std::atomic<bool> writing{true};
        std::thread log([&] {  // as `echo line >> app.log`
            for (int line = 0; writing; ++line) {
                std::ofstream(program.watch + "/app.log", std::ios::app) << "line " << line << "\n";
                sleepSeconds(0.5);
            }
        });
        const size_t logBefore = copiesOf(program, "app").size();
        while (copiesOf(program, "app").size() == logBefore) sleepSeconds(0.02);
        const double began = realNow();
        std::set<std::string> written;
        for (int i = 1; i <= kStates; ++i) {
            const std::string text = "state " + std::to_string(i);
            writeFile(program.watch + "/doc.txt", text);
            written.insert(text);
            sleepSeconds(15.0);
        }
        sleepSeconds(2.0 * kSettleMs / 1000.0);
        writing = false;
        log.join();
        const double ended = realNow();
        program.stop();

        std::set<std::string> kept;
        for (const auto& [time, path] : copiesOf(program, "doc")) kept.insert(contentOf(path));
        size_t keptWritten = 0;
        for (const std::string& text : written) keptWritten += kept.count(text);
        double previous = began, longest = 0;
        size_t logVersions = 0;
        for (const auto& [time, path] : copiesOf(program, "app")) {
            if (time < began) continue;
            ++logVersions;
            longest = std::max(longest, time - previous);
            previous = time;
        }
        std::fprintf(stderr,
                     "busy neighbour (load %s): document states kept %zu of %zu written; log versions %zu in %.0f s, "
                     "longest time between two %.1f s\n",
                     loadText().c_str(), keptWritten, written.size(), logVersions, ended - began, longest);
        state.counters["states_kept"] = double(keptWritten);
        state.counters["states_written"] = double(written.size());
        state.counters["log_versions"] = double(logVersions);
        state.counters["log_longest_gap_s"] = longest;
        fs::remove_all(program.root);
    }
}

void BM_StreamNeighbour(benchmark::State& state) {
    constexpr int kStates = 8;
    for (auto _ : state) {
        Program program(kFolder + "/stream", kSettleMs);
        program.install();
        program.start();
        std::filesystem::create_directories(program.watch + "/parts");
        std::atomic<bool> writing{true};
        std::thread stream([&] {  // 10 files every 0.1 s
            for (int n = 0; writing; sleepSeconds(0.1))
                for (int i = 0; i < 10; ++i, ++n)
                    writeFile(program.watch + "/parts/part" + std::to_string(n) + ".bin", std::string(4096, 'p'));
        });
        sleepSeconds(kSettleMs / 1000.0 + 2.0);  // the stream's files are falling due
        std::map<std::string, double> written;  // state -> when saved
        for (int i = 1; i <= kStates; ++i) {
            const std::string text = "state " + std::to_string(i);
            writeFile(program.watch + "/doc.txt", text);
            written[text] = realNow();
            sleepSeconds(11.5);
        }
        sleepSeconds(2.0 * kSettleMs / 1000.0);
        writing = false;
        stream.join();
        program.stop();

        size_t kept = 0;
        double latest = 0;
        for (const auto& [time, path] : copiesOf(program, "doc")) {
            const auto it = written.find(contentOf(path));
            if (it == written.end()) continue;
            ++kept;
            latest = std::max(latest, time - it->second - kSettleMs / 1000.0);
        }
        std::fprintf(stderr,
                     "stream neighbour (load %s): document states kept %zu of %zu written; a kept state copied at "
                     "most %.2f s after it fell due\n",
                     loadText().c_str(), kept, written.size(), latest);
        state.counters["states_kept"] = double(kept);
        state.counters["states_written"] = double(written.size());
        state.counters["latest_after_due_s"] = latest;
        fs::remove_all(program.root);
    }
}

// rchar and read_bytes of the process.
void readIo(pid_t pid, uint64_t& rchar, uint64_t& readBytes) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    uint64_t value = 0;
    while (in >> name >> value) {
        if (name == "rchar:") rchar = value;
        if (name == "read_bytes:") readBytes = value;
    }
}

// Waits until the program has read nothing for `quiet` seconds.
void waitForQuietReads(pid_t pid, double quiet) {
    uint64_t last = 0, bytes = 0;
    readIo(pid, last, bytes);
    for (auto since = Clock::now(); std::chrono::duration<double>(Clock::now() - since).count() < quiet;) {
        sleepSeconds(0.5);
        uint64_t now = 0;
        readIo(pid, now, bytes);
        if (now != last) since = Clock::now();
        last = now;
    }
}

void BM_TouchedFile(benchmark::State& state) {
    constexpr uint64_t kSize = 1ull << 30;
    for (auto _ : state) {
        Program program(kFolder + "/touched", kSettleMs);
        program.install();
        program.start();
        const std::string big = program.watch + "/big.bin";
        writeBigFile(big, kSize);
        while (!fs::exists(program.archive + "/big.bin") || program.recordCount() < 2) sleepSeconds(0.1);
        waitForQuietReads(program.pid, 5.0);
        uint64_t rcharBefore = 0, diskBefore = 0;
        readIo(program.pid, rcharBefore, diskBefore);
        const double touched = realNow();
        run("touch " + big);
        sleepSeconds(kSettleMs / 1000.0 + 2.0);
        const double saved = realNow();
        writeFile(program.watch + "/doc.txt", "saved meanwhile");
        while (!fs::exists(program.archive + "/doc.txt")) sleepSeconds(0.05);
        const double docWait = realNow() - saved;
        waitForQuietReads(program.pid, 10.0);
        uint64_t rcharAfter = 0, diskAfter = 0;
        readIo(program.pid, rcharAfter, diskAfter);
        const double quietAfter = realNow() - touched;
        program.stop();
        const size_t bigVersions = copiesOf(program, "big").size();
        const double ratio = double(rcharAfter - rcharBefore) / double(kSize);
        std::fprintf(stderr,
                     "touched 1 GiB file (load %s): read %.2f GiB (%.1f x its size; from the disk %.2f GiB), "
                     "reads ended %.0f s after the touch; versions of it %zu; document saved meanwhile waited "
                     "%.1f s\n",
                     loadText().c_str(), double(rcharAfter - rcharBefore) / double(1ull << 30), ratio,
                     double(diskAfter - diskBefore) / double(1ull << 30), quietAfter - 10.0, bigVersions, docWait);
        state.counters["read_x_size"] = ratio;
        state.counters["doc_wait_s"] = docWait;
        fs::remove_all(program.root);
    }
}

BENCHMARK(BM_BusyNeighbour)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StreamNeighbour)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TouchedFile)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
