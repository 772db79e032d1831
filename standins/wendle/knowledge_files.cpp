/*
 * Builds the paths of project and research knowledge under the context's home, and lists or dates
 * what is found on disk there. The path helpers only join names and never touch the disk. names_in
 * and modified do read the disk, and they turn a failure into an empty list or a zero time instead
 * of an error.
 */
#include "wendle/knowledge_files.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace standin::wendle {

fs::path projects_dir(const Context& context) { return context.home / "projects"; }
fs::path project_dir(const Context& context, std::string_view project) { return projects_dir(context) / project; }
fs::path brief_file(const Context& context, std::string_view project) {
    return project_dir(context, project) / "overview.md";
}
fs::path brainstorms_dir(const Context& context, std::string_view project) {
    return project_dir(context, project) / "brainstorms";
}
fs::path research_dir(const Context& context) { return context.home / "research"; }
fs::path topic_file(const Context& context, std::string_view topic) {
    return research_dir(context) / (std::string(topic) + ".md");
}

// Iterator errors land in `error` rather than throwing, so a missing or unreadable dir gives an
// empty list. An empty extension keeps only folders. Otherwise only regular files whose extension
// matches exactly, dot included, are kept as stems: ".md" turns "a.md" into "a" and skips "b.txt".
std::vector<std::string> names_in(const fs::path& dir, std::string_view extension) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(dir, error)) {
        const std::string name = item.path().filename().string();
        // Dot-names are dropped before either test, so hidden folders and hidden files never
        // appear.
        if (name.starts_with('.')) continue;
        if (extension.empty() && item.is_directory(error)) names.push_back(name);
        if (!extension.empty() && item.path().extension() == extension && item.is_regular_file(error)) {
            names.push_back(item.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::int64_t modified(const fs::path& path) {
    struct stat info {};
    // A failed stat yields 0, which callers cannot tell apart from a real epoch time.
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_mtime) : 0;
}

}  // namespace standin::wendle
