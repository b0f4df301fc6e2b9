#include "engine/unreadable_files.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "foundation/app_log.h"
#include "foundation/global_defaults.h"
#include "foundation/texts.h"
#include "platform/paths.h"
#include "platform/safe_folders.h"
#include "platform/text.h"

namespace {

// Paths named in a notification; the trace log has every one.
constexpr size_t kPathsNamed = 5;

struct UnreadablePath {
    std::wstring folderKey;
    bool isFolder = false;
};

std::mutex g_mutex;
std::map<std::wstring, UnreadablePath> g_paths;
std::vector<std::wstring> g_unreported;  // noted since the last notification
int g_comparisonsUnderWay = 0;

// Caller holds g_mutex. True when the path is new to the list.
bool noteLocked(const std::wstring& folderKey, const std::wstring& path, bool isFolder) {
    if (!g_paths.try_emplace(path, UnreadablePath{folderKey, isFolder}).second) return false;
    g_unreported.push_back(path);
    return true;
}

void traceNoted(const std::wstring& path, bool isFolder) {
    writeLogLine(std::string(isFolder ? "Unreadable folder not archived: " : "Unreadable file not archived: ") +
                     wideToUtf8(path),
                 "");
}

std::wstring countText(size_t count, const wchar_t* one, const wchar_t* many) {
    return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

}  // namespace

bool cannotReadFile(const std::wstring& folderKey, const std::wstring& path) {
    const OwnedDescriptor file = openFileForReadingBelow(withoutTrailingSeparators(folderKey), path);
    return !file.isOpen() && (errno == EACCES || errno == EPERM);
}

void noteUnreadablePath(const std::wstring& folderKey, const std::wstring& path, bool isFolder) {
    bool added = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        added = noteLocked(folderKey, path, isFolder);
    }
    if (added) traceNoted(path, isFolder);
}

void forgetUnreadablePath(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_paths.erase(path) == 0) return;
    std::erase(g_unreported, path);
}

void settleUnreadableFolders(const std::wstring& folderKey, const std::vector<std::wstring>& folders) {
    std::vector<std::wstring> added;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::erase_if(g_paths, [&](const auto& entry) {
            const auto& [path, noted] = entry;
            const bool listedNow = noted.isFolder && noted.folderKey == folderKey &&
                                   std::find(folders.begin(), folders.end(), path) == folders.end();
            if (listedNow) std::erase(g_unreported, path);
            return listedNow;
        });
        for (const std::wstring& folder : folders)
            if (noteLocked(folderKey, folder, true)) added.push_back(folder);
    }
    for (const std::wstring& folder : added) traceNoted(folder, true);
}

void reportNewUnreadablePaths() {
    std::vector<std::wstring> named;
    UnreadableCounts counts;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_comparisonsUnderWay > 0) return;
        for (const std::wstring& path : g_unreported) {
            const auto it = g_paths.find(path);
            if (it == g_paths.end()) continue;
            ++(it->second.isFolder ? counts.folders : counts.files);
            if (named.size() < kPathsNamed) named.push_back(it->second.isFolder ? path + L"/" : path);
        }
        g_unreported.clear();
    }
    const size_t total = counts.files + counts.folders;
    if (total == 0) return;
    std::wstring text = L"Not archived, could not be read: " + unreadableCountText(counts);
    for (const std::wstring& path : named)
        text += std::wstring(kLineSeparatorW) + utf8ToWide(joinReportFields(3, "", wideToUtf8(path), ""));
    if (total > named.size()) {
        const std::string more = "and " + std::to_string(total - named.size()) + " more, each in the trace log";
        text += std::wstring(kLineSeparatorW) + utf8ToWide(joinReportFields(3, "", more, ""));
    }
    appendAppLogMarkup(std::move(text), 4, false);
}

UnreadableReportsHeld::UnreadableReportsHeld() {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_comparisonsUnderWay;
}

UnreadableReportsHeld::~UnreadableReportsHeld() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        --g_comparisonsUnderWay;
    }
    reportNewUnreadablePaths();
}

UnreadableCounts unreadableCountsOf(const std::wstring& folderKey) {
    UnreadableCounts counts;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& [path, noted] : g_paths)
        if (noted.folderKey == folderKey) ++(noted.isFolder ? counts.folders : counts.files);
    return counts;
}

std::wstring unreadableCountText(const UnreadableCounts& counts) {
    std::wstring text;
    if (counts.files) text = countText(counts.files, L"file", L"files");
    if (counts.files && counts.folders) text += L" and ";
    if (counts.folders) text += countText(counts.folders, L"folder", L"folders");
    return text;
}

void clearUnreadablePaths() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_paths.clear();
    g_unreported.clear();
}
