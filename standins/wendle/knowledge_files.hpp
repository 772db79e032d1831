// Where the project knowledge lives under the fleet home: one folder per
// project under projects/ (its brief overview.md, plans/, progress/,
// brainstorms/), and the shared research area research/ with one markdown
// file per topic.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/store.hpp"

namespace standin::wendle {

fs::path projects_dir(const Context& context);
fs::path project_dir(const Context& context, std::string_view project);
fs::path brief_file(const Context& context, std::string_view project);
fs::path brainstorms_dir(const Context& context, std::string_view project);
fs::path research_dir(const Context& context);
fs::path topic_file(const Context& context, std::string_view topic);

// The names of the folders (or, with `extension`, the stems of the files)
// directly in `dir`, sorted; hidden ones left out.
std::vector<std::string> names_in(const fs::path& dir, std::string_view extension = {});

// The file's modification time in Unix seconds (0 when unknown).
std::int64_t modified(const fs::path& path);

}  // namespace standin::wendle
