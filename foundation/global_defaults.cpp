/*
 * Holds the one shared Timings object and the two clock readings of the process start, and lets
 * tests change timings. resetTimings copies the declared defaults back into every field, and in
 * test-hook builds applyTestTimingsFromEnvironment overwrites named fields from an environment
 * variable. A field added to Timings must be added both to resetTimings and to the name table, or
 * those two skip it.
 */
#include "foundation/global_defaults.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/text_format.h"

namespace {


// Constant-initialised, so valid before any other static initialiser runs.
Timings g_timings;
// Both readings are taken once, while this unit's statics are initialised, and never change
// afterwards.
const int64_t g_startTicks = currentTimeTicks();
const int64_t g_startSteadyMs = steadyClockMs();

}  // namespace

Timings& timings() { return g_timings; }

void resetTimings() {
    // A default-constructed Timings carries the member initialisers, which are the product values;
    // atomics cannot be copy-assigned, so each field is loaded and stored on its own.
    const Timings product;
    g_timings.shortPollMs = product.shortPollMs.load();
    g_timings.pollMs = product.pollMs.load();
    g_timings.busyPassMs = product.busyPassMs.load();
    g_timings.idlePassMs = product.idlePassMs.load();
    g_timings.settleMs = product.settleMs.load();
    g_timings.folderScanMs = product.folderScanMs.load();
    g_timings.shutdownGraceMs = product.shutdownGraceMs.load();
    g_timings.watcherStopMs = product.watcherStopMs.load();
    g_timings.watchRetryMs = product.watchRetryMs.load();
    g_timings.progressHoldMs = product.progressHoldMs.load();
    g_timings.backupStepMs = product.backupStepMs.load();
    g_timings.backupStallMs = product.backupStallMs.load();
    g_timings.restorePaceMs = product.restorePaceMs.load();
    g_timings.httpConnectMs = product.httpConnectMs.load();
    g_timings.httpTotalMs = product.httpTotalMs.load();
    g_timings.displayWaitMs = product.displayWaitMs.load();
    g_timings.hiddenWaitMs = product.hiddenWaitMs.load();
    g_timings.comparePauseMs = product.comparePauseMs.load();
}

int applyTestTimingsFromEnvironment() {
#ifdef VARNHOLT_TEST_HOOKS
    const char* value = std::getenv("VARNHOLT_TEST_TIMINGS");
    if (!value) return 0;
    struct Named {
        const char* name;
        std::atomic<uint32_t>* field;
    };
    const Named fields[] = {
        {"shortPollMs", &g_timings.shortPollMs},   {"pollMs", &g_timings.pollMs},
        {"busyPassMs", &g_timings.busyPassMs},     {"idlePassMs", &g_timings.idlePassMs},
        {"settleMs", &g_timings.settleMs},         {"folderScanMs", &g_timings.folderScanMs},
        {"shutdownGraceMs", &g_timings.shutdownGraceMs}, {"watcherStopMs", &g_timings.watcherStopMs},
        {"watchRetryMs", &g_timings.watchRetryMs},
        {"progressHoldMs", &g_timings.progressHoldMs},   {"backupStepMs", &g_timings.backupStepMs},
        {"backupStallMs", &g_timings.backupStallMs}, {"restorePaceMs", &g_timings.restorePaceMs},
        {"httpConnectMs", &g_timings.httpConnectMs}, {"httpTotalMs", &g_timings.httpTotalMs},
        {"displayWaitMs", &g_timings.displayWaitMs}, {"hiddenWaitMs", &g_timings.hiddenWaitMs},
        {"comparePauseMs", &g_timings.comparePauseMs},
    };
    int set = 0;
    std::string text = value;
    size_t start = 0;
    // Splits on commas; the "<=" lets the empty item after a trailing comma be looked at too, and
    // an empty variable yields one empty item and returns 0.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            for (const Named& named : fields) {
                // Only an exact, case-sensitive name matches: the first eq characters and the
                // length must both agree, so "poll=20" and "pollMsX=20" set nothing. The value is
                // read as decimal, text that is no number gives 0, and a name given twice is set
                // twice, the last value winning and both counting.
                if (item.compare(0, eq, named.name) != 0 || std::strlen(named.name) != eq) continue;
                *named.field = static_cast<uint32_t>(std::strtoul(item.c_str() + eq + 1, nullptr, 10));
                ++set;
            }
        }
        start = end + 1;
    }
    return set;
#else
    return 0;
#endif
}

int64_t processStartTicks() { return g_startTicks; }
int64_t processStartSteadyMs() { return g_startSteadyMs; }
