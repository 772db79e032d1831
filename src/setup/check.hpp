// The set-up check: every file, folder and program the server will use,
// resolved exactly as the server resolves them, each judged usable or not,
// with what to do about it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/tool.hpp>

namespace setup {

enum class Verdict { ok, warn, fix };

struct Finding {
    std::string item;   // what is checked, e.g. "ledger"
    std::string where;  // the resolved path, program or value
    Verdict verdict = Verdict::ok;
    std::string note;   // what was found, and for warn/fix what to do
};

// Where a bare program name or a path leads: the file that would be started,
// or empty when nothing runnable is there.
std::filesystem::path find_program(const std::string& program);

// The tables and columns of a SQLite file that are missing, as "table.column"
// or "table"; the failure is the library's message when the file cannot be
// opened read-only or read.
struct SchemaNeed {
    std::string_view table;
    std::vector<std::string_view> columns;
};
toolport::Result<std::vector<std::string>> missing_schema(const std::filesystem::path& file,
                                                          const std::vector<SchemaNeed>& needs);

// `node` is this machine's node name as the server finds it.
std::vector<Finding> check_all(const std::string& node);

// One line per finding: "ok  ", "warn" or "FIX " before the item, its place
// and the note; then a summary line.
std::string render(const std::vector<Finding>& findings);

}  // namespace setup
