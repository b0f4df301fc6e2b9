#include "windows/restore_or_remove_view.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "engine/backup_data_tasks.h"
#include "engine/copy_cancel.h"
#include "engine/copy_progress.h"
#include "engine/restore_state.h"
#include "engine/restore_selected.h"
#include "engine/restore_tasks.h"
#include "engine/thread_registry.h"
#include "foundation/app_config.h"
#include "foundation/text_format.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shell/buttons.h"
#include "shell/display_items.h"
#include "shell/fonts.h"
#include "shell/text_widgets.h"
#include "windows/window_jobs.h"

namespace {

constexpr int32_t kRestoreOrRemoveViewId = 4;
constexpr const char* kTitle = "Select Items To Restore or Remove from the Archive: ";

using ItemMap = std::map<std::wstring, FileVersionMap>;
// The view's marks: source key -> the keys of its marked versions.
using Marks = std::map<std::wstring, std::set<std::wstring>>;

// One line of the version tree as it is drawn now.
struct TreeRow {
    int depth = 0;       // 0 a folder, 1 a file, 2 a version
    std::wstring key;    // the folder, the source file or the version
    std::wstring file;   // a version's source file
    int count = 0;       // a folder's files shown, a file's versions shown
};

struct RestoreViewState {
    bool built = false;             // the filter list and the folder taken for this opening
    bool stale = true;              // the rows must be built again
    uint64_t generation = 0;        // versionRecordsGeneration the rows were built from
    std::wstring requestedFolder;   // set by the opener
    std::wstring folder;            // the folder the rows were built for
    Marks marks;
    std::set<std::wstring> openFolders;
    std::set<std::wstring> openFiles;
    // Only the lines that the open nodes show, never a copy of the records:
    // built again when the records, the marks, the filter or a node changed.
    std::vector<TreeRow> rows;
    int chosen = 0;                 // marked versions that are present and shown
    int rowsDrawn = 0;              // in the last frame
    int rowBuilds = 0;              // since the view opened
    std::vector<UIFilterEntry> filters;
    size_t filterIndex = 0;
    std::wstring filter;            // owner compared; empty: every owner
    int64_t startMs = 0;            // when the last restore or removal started
};

// Guards g_view: held by the window while it draws and by the jobs that change
// the marks. Taken before versionRecordMutex when both are held.
std::mutex g_viewMutex;
RestoreViewState g_view;
std::atomic<bool> g_open{false};
// A restore or removal started here has not ended (set before its thread
// starts, so the buttons are disabled before the task sets restoreActive).
std::atomic<bool> g_jobRunning{false};

bool passes(const FileVersionRecord& version, const std::wstring& filter) {
    return version.present && (filter.empty() || version.owner == filter);
}

// A path as the tree shows it: from the chosen folder's own name on, so a
// label is always cut between whole path components.
std::string treeLabel(const std::wstring& path, const std::wstring& chosenFolder) {
    const size_t cut = chosenFolder.size() - lastPathComponent(chosenFolder).size();  // where its name starts
    if (!pathIsInside(path, chosenFolder) || path.size() <= cut) return wideToUtf8(path);
    return wideToUtf8(path.substr(cut));
}

// Calls `visit` for each file of the records below the chosen folder. The
// caller holds versionRecordMutex.
using RecordedFileVisit = std::function<void(const std::wstring& source, const FileVersionMap& versions)>;
void forEachRecordedFile(const std::wstring& folder, const RecordedFileVisit& visit) {
    const std::wstring prefix = withTrailingSeparator(folder);
    for (auto it = versionRecordMap.lower_bound(prefix);
         it != versionRecordMap.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        visit(it->first, it->second);
}

bool anyShown(const FileVersionMap& versions, const std::wstring& filter) {
    return std::any_of(versions.begin(), versions.end(),
                       [&filter](const auto& entry) { return passes(entry.second, filter); });
}

int shownVersions(const FileVersionMap& versions, const std::wstring& filter) {
    int shown = 0;
    for (const auto& [key, version] : versions) shown += passes(version, filter) ? 1 : 0;
    return shown;
}

// Marks of versions that are gone or not present go; returns the marks that
// the tree shows. The caller holds versionRecordMutex.
int pruneMarks(Marks& marks, const std::wstring& filter) {
    int chosen = 0;
    for (auto file = marks.begin(); file != marks.end();) {
        const auto recorded = versionRecordMap.find(file->first);
        for (auto key = file->second.begin(); key != file->second.end();) {
            const FileVersionRecord* version = nullptr;
            if (recorded != versionRecordMap.end()) {
                const auto found = recorded->second.find(*key);
                if (found != recorded->second.end()) version = &found->second;
            }
            if (!version || !version->present) {
                key = file->second.erase(key);
                continue;
            }
            chosen += passes(*version, filter) ? 1 : 0;
            ++key;
        }
        file = file->second.empty() ? marks.erase(file) : std::next(file);
    }
    return chosen;
}

// The rows of the tree with the nodes open now. The caller holds
// versionRecordMutex.
void buildRows(RestoreViewState& view) {
    struct Group {
        int files = 0;
        std::vector<std::pair<const std::wstring*, const FileVersionMap*>> listed;  // only while it is open
    };
    std::map<std::wstring, Group> groups;
    // Files of one folder mostly come one after the other: their group is
    // looked up once for the run.
    std::wstring_view lastFolder;
    Group* group = nullptr;
    bool open = false;
    forEachRecordedFile(view.folder, [&](const std::wstring& source, const FileVersionMap& versions) {
        if (!anyShown(versions, view.filter)) return;  // counted only where its node is open
        const std::wstring_view folder = std::wstring_view(source).substr(0, source.rfind(kPathSeparator));
        if (!group || folder != lastFolder) {
            const std::wstring key = parentFolder(source);
            group = &groups[key];
            open = view.openFolders.count(key) != 0;
            lastFolder = folder;
        }
        ++group->files;
        if (open) group->listed.emplace_back(&source, &versions);
    });
    view.rows.clear();
    for (const auto& [folder, group] : groups) {
        view.rows.push_back({0, folder, L"", group.files});
        for (const auto& [source, versions] : group.listed) {
            view.rows.push_back({1, *source, L"", shownVersions(*versions, view.filter)});
            if (!view.openFiles.count(*source)) continue;
            for (const auto& [key, version] : *versions)
                if (passes(version, view.filter)) view.rows.push_back({2, key, *source, 0});
        }
    }
    view.chosen = pruneMarks(view.marks, view.filter);
}

// Builds the rows again when they are stale or the records changed. Only the
// first build of an opening waits for the records' lock; a later one waits
// for a frame in which the lock is free (a save may hold it a while).
bool refreshRows(RestoreViewState& view, bool wait) {
    const uint64_t generation = versionRecordsGeneration.load();
    if (!view.stale && generation == view.generation) return false;
    std::unique_lock<std::mutex> lock(versionRecordMutex, std::defer_lock);
    if (wait) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return false;
    }
    view.generation = versionRecordsGeneration.load();
    buildRows(view);
    ++view.rowBuilds;
    view.stale = false;
    return true;
}

void buildView(RestoreViewState& view) {
    view.filters = buildUIFilterList();
    view.filterIndex = 0;
    view.filter.clear();
    view.folder = withoutTrailingSeparators(view.requestedFolder);
    view.marks.clear();
    view.openFolders.clear();
    view.openFiles.clear();
    view.stale = true;
    view.rowBuilds = 0;
    refreshRows(view, true);
    view.built = true;
}

// Marked versions that are present and pass the filter, counted afresh.
int countChosen(const RestoreViewState& view) {
    int count = 0;
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    for (const auto& [source, keys] : view.marks) {
        const auto file = versionRecordMap.find(source);
        if (file == versionRecordMap.end()) continue;
        for (const std::wstring& key : keys) {
            const auto version = file->second.find(key);
            count += version != file->second.end() && passes(version->second, view.filter) ? 1 : 0;
        }
    }
    return count;
}

// The chosen versions (shown and marked) of the files that have any, with
// their records: what a restore or removal works on, never a version the
// filter hides.
ItemMap chosenItems(const RestoreViewState& view) {
    ItemMap chosen;
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    for (const auto& [source, keys] : view.marks) {
        const auto file = versionRecordMap.find(source);
        if (file == versionRecordMap.end()) continue;
        FileVersionMap marked = file->second;
        bool any = false;
        for (auto& [key, version] : marked) {
            version.selected = keys.count(key) && passes(version, view.filter);
            any = any || version.selected;
        }
        if (any) chosen.emplace(source, std::move(marked));
    }
    return chosen;
}

// First, last or no version of a file's shown versions; its hidden ones lose
// their marks, so that one version per file stays chosen.
void selectFileVersions(Marks& marks, const std::wstring& source, const FileVersionMap& versions, GroupSelection mode,
                        const std::wstring& filter) {
    FileVersionMap shown;
    for (const auto& [key, version] : versions)
        if (passes(version, filter)) shown.emplace(key, version);
    selectGroupVersions(shown, mode);
    marks.erase(source);
    for (const auto& [key, version] : shown)
        if (version.selected) marks[source].insert(key);
}

void startViewJob(std::function<void()> body) {
    try {
        startEngineThread(std::move(body));
    } catch (...) {
    }
}

// Clears the job flag (and the restore's busy hold) however the job ends.
struct ViewJobEnd {
    bool busyHeld = false;
    ~ViewJobEnd() {
        if (busyHeld) releaseRestoreWorkBusy();
        g_jobRunning = false;
    }
};

void startRestore(RestoreViewState& view) {
    view.startMs = windowClockMs();
    g_jobRunning = true;
    holdRestoreWorkBusy();
    try {
        startEngineThread([selection = chosenItems(view)]() mutable {
            ViewJobEnd end{true};
            restoreSelectedFilesTask(std::move(selection));
        });
    } catch (...) {
        releaseRestoreWorkBusy();
        g_jobRunning = false;
    }
}

// The removed versions leave the records, and so the tree and the marks.
void startRemoval(RestoreViewState& view) {
    view.startMs = windowClockMs();
    g_jobRunning = true;
    try {
        startEngineThread([selection = chosenItems(view)]() mutable {
            ViewJobEnd end;
            deleteBackupDataTask(std::move(selection));
        });
    } catch (...) {
        g_jobRunning = false;
    }
}

// Select All marks the newest shown version of each file (a version the
// filter hides keeps no mark beside it); De-Select All takes the marks of
// the shown versions.
void startSelectAll(bool select) {
    startViewJob([select] {
        std::lock_guard<std::mutex> viewLock(g_viewMutex);
        RestoreViewState& view = g_view;
        std::lock_guard<std::mutex> lock(versionRecordMutex);
        forEachRecordedFile(view.folder, [&](const std::wstring& source, const FileVersionMap& versions) {
            if (select) {
                selectFileVersions(view.marks, source, versions, GroupSelection::Last, view.filter);
                return;
            }
            const auto marked = view.marks.find(source);
            if (marked == view.marks.end()) return;
            for (const auto& [key, version] : versions)
                if (passes(version, view.filter)) marked->second.erase(key);
            if (marked->second.empty()) view.marks.erase(marked);
        });
        view.stale = true;
    });
}

void drawFilterCombo(RestoreViewState& view) {
    ImGui::TextUnformatted("UI Filter selection:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(360);
    if (view.filterIndex >= view.filters.size()) view.filterIndex = 0;
    const std::string current = view.filters.empty() ? "" : view.filters[view.filterIndex].name;
    if (!beginTextCombo("\u25C4 Show UI Files Filter", current)) return;
    for (size_t i = 0; i < view.filters.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (textSelectable(view.filters[i].name, i == view.filterIndex)) {
            view.filterIndex = i;
            view.filter = view.filters[i].value;
            view.stale = true;
        }
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

// The button row; false when " Dismiss " closed the window.
bool drawButtons(RestoreViewState& view, int chosen) {
    const bool idle = !restoreActive.load() && !g_jobRunning.load();
    const bool any = chosen > 0 && idle;
    const int32_t pressed = drawButtonRow({buttonRowItem("bksa", idle), buttonRowItem("bkdsa", idle), buttonRowItem("bkr", any),
                                           buttonRowItem("bkrf", any), buttonRowItem("bkc", idle),
                                           buttonRowItem("bkcncl", restoreWorkBusy.load())},
                                          true);
    switch (pressed) {
        case 0: if (idle) startSelectAll(true); break;
        case 1: if (idle) startSelectAll(false); break;
        case 2: if (any) startRemoval(view); break;
        case 3: if (any) startRestore(view); break;
        case 4: if (idle) return false; break;
        case 5: setCancelRequest(CancelTask::Restore, true); break;
        default: break;
    }
    return true;
}

void drawStatus(int64_t startMs) {
    if (!restoreActive.load()) {
        ImGui::BulletText("Operation: Idle");
        return;
    }
    double ratio = 0.0;
    uint64_t totalBytes = 0;
    {
        std::lock_guard<std::mutex> lock(progressMutex);
        ratio = globalProgressSet.ratio;
        totalBytes = globalProgressSet.totalBytes;
    }
    const bool deleting = deletionRunning.load();
    // A restore's progress set is empty from its start, behind its question,
    // until its copying begins: it has finished only once all is copied.
    if (ratio == 0.0 && (deleting || restoreProgress.load() == 1.0))
        ImGui::BulletText("Operation: %s", deleting ? "Removing Files" : "Finished");
    else
        ImGui::BulletText("Operation: In Progress");

    double fraction = deleting ? restoreProgress.load() : (restoreProgress.load() == 1.0 ? 1.0 : ratio);
    const double whole = deleting ? 100.0 : static_cast<double>(totalBytes);
    const double done = fraction * whole;
    const double left = whole - done;
    const int64_t elapsed = std::max<int64_t>(windowClockMs() - startMs, 0);
    const double remaining = done > 0 ? static_cast<double>(elapsed) / done * left : 0.0;
    const std::wstring times = formatDurationMs(static_cast<uint64_t>(elapsed)) + L" | " +
                               formatDurationMs(static_cast<uint64_t>(std::max(remaining, 0.0)));
    ImGui::BulletText("Progress: %3.3f%%     %s", fraction * 100.0, wideToUtf8(times).c_str());
    drawProgressBar(fraction, ImVec2(-FLT_MIN, 0));
}

// The command of a tree click: a version clicked into the selection is the
// one restored for its file, the file's other versions lose their marks.
void applyCommand(RestoreViewState& view, const std::wstring& command) {
    const bool select = command.rfind(L"s|", 0) == 0;
    if (!select && command.rfind(L"d|", 0) != 0) return;
    const std::wstring key = command.substr(2);
    for (const TreeRow& row : view.rows) {
        if (row.depth != 2 || row.key != key) continue;
        if (select) {
            view.marks[row.file] = {key};
        } else if (auto marked = view.marks.find(row.file); marked != view.marks.end()) {
            marked->second.erase(key);
            if (marked->second.empty()) view.marks.erase(marked);
        }
        view.stale = true;
        return;
    }
}

// One frame of the open window; false when it was closed.
bool drawView(RestoreViewState& view) {
    if (!view.built) buildView(view);
    ImGui::SetNextWindowSize(ImVec2(760, 560), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(ImVec2(650, 300), ImVec2(FLT_MAX, FLT_MAX));
    const bool busy = restoreActive.load() || g_jobRunning.load();
    bool open = true;
    const bool shown = ImGui::Begin(kTitle, busy ? nullptr : &open, ImGuiWindowFlags_NoCollapse);
    bool keep = true;
    checkDisplayItemZOrder(kRestoreOrRemoveViewId);  // never over an open popup
    if (shown) {
        const ImVec2 size = ImGui::GetWindowSize();
        ImGui::PushFont(fontArial16 ? fontArial16 : ImGui::GetFont());
        drawFilterCombo(view);
        std::wstring command;
        if (ImGui::BeginListBox("##versions", ImVec2(size.x - 20, std::max(size.y - 200, 40.0f)))) {
            buildRestoreSelection(command, 2);
            ImGui::EndListBox();
        }
        applyCommand(view, command);
        refreshRows(view, false);  // the count below shows a click at once
        keep = drawButtons(view, view.chosen);
        ImGui::BulletText("Selected Items: %d", view.chosen);
        drawStatus(view.startMs);
        ImGui::PopFont();
    }
    ImGui::End();
    return open && keep;
}

void toggle(std::set<std::wstring>& open, const std::wstring& key) {
    if (!open.erase(key)) open.insert(key);
}

// A folder or file node; the view keeps which are open, so that the tree can
// be drawn row by row.
void drawNode(RestoreViewState& view, const TreeRow& row, std::set<std::wstring>& open) {
    ImGui::SetNextItemOpen(open.count(row.key) != 0, ImGuiCond_Always);
    // The path is drawn as text, never read as a label.
    const std::string label = treeLabel(row.key, view.folder) + " (" + std::to_string(row.count) + ")";
    ImGui::TreeNodeEx("node", ImGuiTreeNodeFlags_NoTreePushOnOpen, "%s", label.c_str());
    if (!ImGui::IsItemToggledOpen()) return;
    toggle(open, row.key);
    view.stale = true;
}

void drawRow(RestoreViewState& view, const TreeRow& row, std::wstring& command) {
    // Indented as the open nodes above it would indent it.
    for (int level = 0; level < row.depth; ++level) ImGui::TreePush("level");
    ImGui::PushID(row.depth);
    pushTextId(wideToUtf8(row.key));
    if (row.depth == 0) {
        drawNode(view, row, view.openFolders);
        if (ImGui::BeginPopupContextItem("groupSelectionOptions")) {
            groupSelectionOptions(row.key);
            ImGui::EndPopup();
        }
    } else if (row.depth == 1) {
        drawNode(view, row, view.openFiles);
    } else {
        const auto marked = view.marks.find(row.file);
        const bool selected = marked != view.marks.end() && marked->second.count(row.key);
        if (textSelectable(wideToUtf8(lastPathComponent(row.key)), selected, ImGuiSelectableFlags_AllowDoubleClick))
            command = (selected ? L"d|" : L"s|") + row.key;
    }
    ImGui::PopID();
    ImGui::PopID();
    for (int level = 0; level < row.depth; ++level) ImGui::TreePop();
}

}  // namespace

std::vector<UIFilterEntry> buildUIFilterList() {
    std::vector<UIFilterEntry> list{{"Any UI", L""}};
    std::lock_guard<std::mutex> lock(statisticsMutex);
    for (const auto& [key, record] : applicationStatsMap) {
        const std::wstring& name = record.displayName.empty() ? key : record.displayName;
        list.push_back({wideToUtf8(name), key});
    }
    return list;
}

void buildRestoreSelection(std::wstring& command, int mode) {
    RestoreViewState& view = g_view;
    if (mode == 0) view.stale = true;
    if (refreshRows(view, mode == 0)) command = L"done";
    if (mode != 2) return;
    // Only the rows in sight are drawn.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(view.rows.size()));
    view.rowsDrawn = 0;
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) drawRow(view, view.rows[i], command);
        view.rowsDrawn += clipper.DisplayEnd - clipper.DisplayStart;
    }
    clipper.End();
}

void groupSelectionOptions(const std::wstring& folder) {
    ImGui::TextUnformatted("Group Selection Options");
    ImGui::TextUnformatted("Option:");
    const std::pair<const char*, GroupSelection> options[] = {
        {"     Select first version of group items", GroupSelection::First},
        {"     Select last version of group items", GroupSelection::Last},
        {"     DeSelect group items", GroupSelection::Clear}};
    for (const auto& [text, mode] : options) {
        if (!ImGui::Selectable(text)) continue;
        startViewJob([folder, mode = mode] {
            std::lock_guard<std::mutex> viewLock(g_viewMutex);
            RestoreViewState& view = g_view;
            std::lock_guard<std::mutex> lock(versionRecordMutex);
            forEachRecordedFile(folder, [&](const std::wstring& source, const FileVersionMap& versions) {
                if (parentFolder(source) == folder) selectFileVersions(view.marks, source, versions, mode, view.filter);
            });
            view.stale = true;
        });
    }
    ImGui::Separator();
    if (ImGui::Selectable("Cancel")) ImGui::CloseCurrentPopup();
}

void restoreOrRemoveView() {
    if (!g_open.load()) return;
    std::lock_guard<std::mutex> lock(g_viewMutex);
    if (drawView(g_view)) return;
    g_open = false;
    g_view.built = false;
    g_view.rows.clear();
    g_view.marks.clear();
    removeDisplayItemZOrder(kRestoreOrRemoveViewId);
}

bool isRestoreOrRemoveViewOpen() { return g_open.load(); }

void openRestoreOrRemoveView(const std::wstring& folderKey) {
    {
        std::lock_guard<std::mutex> lock(g_viewMutex);
        g_view.requestedFolder = folderKey;
        g_view.built = false;
    }
    g_open = true;
    pushDisplayItemZOrder(kRestoreOrRemoveViewId);  // opens in front of the main window
}

std::map<std::wstring, FileVersionMap> restoreViewItems() {
    std::lock_guard<std::mutex> viewLock(g_viewMutex);
    ItemMap items;
    std::lock_guard<std::mutex> lock(versionRecordMutex);
    forEachRecordedFile(g_view.folder, [&](const std::wstring& source, const FileVersionMap& versions) {
        FileVersionMap& copy = items[source] = versions;
        const auto marked = g_view.marks.find(source);
        for (auto& [key, version] : copy) version.selected = marked != g_view.marks.end() && marked->second.count(key);
    });
    return items;
}

int restoreViewSelectedCount() {
    std::lock_guard<std::mutex> lock(g_viewMutex);
    return countChosen(g_view);
}

void setRestoreViewFilter(const std::wstring& owner) {
    std::lock_guard<std::mutex> lock(g_viewMutex);
    g_view.filter = owner;
    g_view.stale = true;
    for (size_t i = 0; i < g_view.filters.size(); ++i)
        if (g_view.filters[i].value == owner) g_view.filterIndex = i;
}

int restoreViewRowsDrawn() {
    std::lock_guard<std::mutex> lock(g_viewMutex);
    return g_view.rowsDrawn;
}

int restoreViewRowBuilds() {
    std::lock_guard<std::mutex> lock(g_viewMutex);
    return g_view.rowBuilds;
}

void resetRestoreOrRemoveView() {
    std::lock_guard<std::mutex> lock(g_viewMutex);
    g_view = RestoreViewState();
    g_open = false;
    removeDisplayItemZOrder(kRestoreOrRemoveViewId);
}
