// " Restore File Version " at scale: the restore-or-remove view drawn by its
// own code in a headless Dear ImGui frame over 10,000 and 100,000 archived
// versions (10 versions per file, 100 files per folder). Reports the first
// frame (the view builds), a frame with the tree closed, a frame with the
// first folder and its first file open (medians), and how much the resident
// memory grew from before opening the view to after those frames, and the
// frame after a new version arrived (the view builds its rows again). Each size
// runs in a child process of its own, so one size's freed memory does not
// hide the next one's growth. Not a test: run by hand.
//   build/bench/bench_scale_view
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "foundation/version_records.h"
#include "imgui_headless.h"
#include "windows/restore_or_remove_view.h"

namespace {

constexpr int kVersionsPerFile = 10;
constexpr int kFilesPerFolder = 100;
constexpr int kFrames = 60;
const std::wstring kFolder = L"/home/ann/projects";

double residentMiB() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void fillRecords(int versions) {
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    versionRecordMap.clear();
    const int files = versions / kVersionsPerFile;
    for (int i = 0; i < files; ++i) {
        const std::wstring folder = L"/folder" + std::to_wstring(i / kFilesPerFolder);
        const std::wstring name = L"/document_" + std::to_wstring(i);
        FileVersionMap& file = versionRecordMap[kFolder + folder + name + L".txt"];
        for (int v = 1; v <= kVersionsPerFile; ++v) {
            const std::wstring archived =
                L"/archive/varnholt/projects" + folder + name + (v < 10 ? L" ~ 000" : L" ~ 00") + std::to_wstring(v) + L".txt";
            file.emplace(archived, FileVersionRecord{archived, L"/usr/bin/editor", true, false});
        }
    }
}

double frameMs(HeadlessImGui& ui) {
    const auto start = std::chrono::steady_clock::now();
    ui.frame(restoreOrRemoveView);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double medianFrameMs(HeadlessImGui& ui) {
    std::vector<double> times;
    for (int i = 0; i < kFrames; ++i) times.push_back(frameMs(ui));
    return median(times);
}

// Clicks row `n` of the version tree (the view's list box), found by moving
// the mouse down its top.
void clickRow(HeadlessImGui& ui, size_t n) {
    const ImGuiWindow* list = HeadlessImGui::firstChildOf(HeadlessImGui::findWindow("Select Items To Restore"));
    if (!list) return;
    const float x = list->Pos.x + 80;
    const std::vector<ImVec2> rows =
        ui.findItems(restoreOrRemoveView, ImVec2(x, list->Pos.y + 1), ImVec2(x, list->Pos.y + 80));
    if (rows.size() > n) ui.click(restoreOrRemoveView, rows[n]);
}

void measure(int versions) {
    fillRecords(versions);
    HeadlessImGui ui(ImVec2(1280, 800), true);
    initUIButtonTable();
    const double before = residentMiB();
    openRestoreOrRemoveView(kFolder);
    const double first = frameMs(ui);
    const double closed = medianFrameMs(ui);
    clickRow(ui, 0);  // the first folder
    clickRow(ui, 1);  // its first file
    const double open = medianFrameMs(ui);
    const double grown = residentMiB() - before;
    // A new version arrives: the one frame that builds the rows again.
    addVersionRecord(kFolder + L"/folder0/document_0.txt", L"/archive/varnholt/projects/folder0/document_0 ~ 0011.txt",
                     L"/usr/bin/editor", true);
    const double changed = frameMs(ui);
    std::printf("%6d versions: first frame %8.2f ms, tree closed %7.2f ms, folder and file open %7.2f ms, "
                "after a new version %7.2f ms, resident memory +%.1f MiB on opening\n",
                versions, first, closed, open, changed, grown);
    std::fflush(stdout);
    resetRestoreOrRemoveView();
}

}  // namespace

int main() {
    std::printf("restore-or-remove view, headless frames (load %s)\n", loadText().c_str());
    std::fflush(stdout);
    for (int versions : {10000, 100000}) {
        const pid_t child = fork();
        if (child == 0) {
            measure(versions);
            _exit(0);
        }
        waitpid(child, nullptr, 0);
    }
    return 0;
}
