// A stop during a large file's comparison, through the real program (the
// binary as for bench_program_burst; a test build, VARNHOLT_TEST_HOOKS). An
// archived 200 MiB file is touched (same size, another time), so the
// Copier compares it byte by byte, apart from the copies; the disk is made
// slow by the test builds' pause before each block the comparison reads
// (comparePauseMs=13: 2 x 128 KiB every 13 ms, about 20 MB/s). Once the
// program has read 16 MiB of it, a SIGTERM; timed until the process ends,
// with the product's shut-down wait (5 s). Then: whether the trace has
// "Critical! - Engine threads still running ...", whether the run marker
// (an unclean end, recovered at the next start) and "CopyQueue.dat" are
// left, and whether the next start compares the file (no new version) and
// empties the saved queue; an idle stop's time beside it. Settle time 2 s,
// to keep the run short.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_support.h"
#include "program_support.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kFolder = fs::current_path().string() + "/bench-program-compare-stop";
constexpr uint64_t kSize = 200ull << 20;

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

uint64_t readChars(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    uint64_t value = 0;
    while (in >> name >> value)
        if (name == "rchar:") return value;
    return 0;
}

// Waits until the program has read nothing for `quiet` seconds.
void waitForQuietReads(pid_t pid, double quiet) {
    uint64_t last = readChars(pid);
    for (auto since = Clock::now(); std::chrono::duration<double>(Clock::now() - since).count() < quiet;) {
        sleepSeconds(0.25);
        const uint64_t now = readChars(pid);
        if (now != last) since = Clock::now();
        last = now;
    }
}

size_t versionsOfBig(const Program& program) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(program.archive))
        count += entry.path().filename().string().rfind("big", 0) == 0;
    return count;
}

bool traceHas(const Program& program, const std::string& text) {
    std::ifstream in(program.configFolder() + "/logString.txt");
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

void BM_StopDuringComparison(benchmark::State& state) {
    for (auto _ : state) {
        Program program(kFolder + "/program", 2000);
        program.moreTimings = ",shutdownGraceMs=5000,comparePauseMs=13";
        program.install();
        program.start();
        const std::string big = program.watch + "/big.bin";
        writeBigFile(big, kSize);
        // Named only once whole and synced; the records follow at once.
        while (!fs::exists(program.archive + "/big.bin") || fs::file_size(program.archive + "/big.bin") != kSize)
            sleepSeconds(0.1);
        waitForQuietReads(program.pid, 3.0);
        const uint64_t before = readChars(program.pid);
        run("touch " + big);
        while (readChars(program.pid) < before + (16ull << 20)) sleepSeconds(0.01);
        const auto stopped = Clock::now();
        program.stop();
        const double stopSeconds = std::chrono::duration<double>(Clock::now() - stopped).count();
        const bool critical = traceHas(program, "Critical! - Engine threads still running");
        const bool marker = fs::exists(program.configFolder() + "/Running.mark");
        const bool queueKept = fs::exists(program.configFolder() + "/CopyQueue.dat");

        // The next start: the saved file is compared again (about 20 s here).
        program.pid = program.spawn({});
        const auto deadline = Clock::now() + std::chrono::seconds(300);
        while (fs::exists(program.configFolder() + "/CopyQueue.dat") && Clock::now() < deadline) sleepSeconds(0.1);
        waitForQuietReads(program.pid, 5.0);
        const bool queueTaken = !fs::exists(program.configFolder() + "/CopyQueue.dat");
        const size_t versions = versionsOfBig(program);
        const auto idle = Clock::now();
        program.stop();
        const double idleSeconds = std::chrono::duration<double>(Clock::now() - idle).count();
        std::fprintf(stderr,
                     "SIGTERM during a 200 MiB comparison (load %s): ended after %.2f s; critical line %s, run "
                     "marker left %s, CopyQueue.dat kept %s; next start: queue taken %s, versions of the file %zu, an "
                     "idle stop took %.2f s\n",
                     loadText().c_str(), stopSeconds, critical ? "yes" : "no", marker ? "yes" : "no",
                     queueKept ? "yes" : "no", queueTaken ? "yes" : "no", versions, idleSeconds);
        state.counters["stop_s"] = stopSeconds;
        fs::remove_all(program.root);
    }
}

BENCHMARK(BM_StopDuringComparison)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
