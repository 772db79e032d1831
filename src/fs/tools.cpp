#include "fs/tools.hpp"

#include <toolport/params.hpp>

#include <string>

#include "fs/audit.hpp"
#include "fs/policy.hpp"
#include "fs/serve.hpp"

namespace fsaccess {

using toolport::json;
using toolport::ToolOutput;

namespace {

std::string reason_list() {
    std::string list;
    for (Reason reason : all_reasons) {
        if (!list.empty()) list += ", ";
        list += reason_code(reason);
    }
    return list;
}

std::string read_description() {
    return "Read a TEXT file from a folder the operator has pre-approved — the surface for paths OUTSIDE a repo "
           "(use project_files for repo files, research_read for research). `path` is absolute (or ~/…). "
           "Read-only. Paths outside the declared roots are refused, and the check runs on the fully resolved "
           "path, so symlinks and '..' cannot reach out. Files over " +
           std::to_string(read_cap / 1024) +
           "KB need a window: pass `offset`/`limit` (bytes). Every call is audit-logged. Refusals are typed, one "
           "of: " +
           reason_list() + ".";
}

namespace arg = toolport::arg;

// The path is refused, typed, by the serving code when it is missing.
const toolport::Params read_params{
    arg::text("path", "absolute path, or ~/…").needed(),
    arg::integer("offset", "byte offset to start at (default 0)").natural().at_least(0).or_else(0),
    arg::integer("limit", "max bytes to return (default and cap 262144)")
        .natural()
        .range(1, static_cast<std::int64_t>(read_cap))
        .clamped()
        .stating(toolport::Stated::minimum),
};

const toolport::Params list_params{
    arg::text("path", "absolute directory path, or ~/…").needed(),
    arg::integer("limit").natural().range(1, list_max_limit).clamped().or_else(list_default_limit),
};

ToolOutput read_call(const json& args) {
    const toolport::Arguments in(read_params, args);
    const std::string path = in.text("path").value_or("");
    ReadWindow window;
    window.offset = *in.natural("offset");
    if (auto limit = in.natural("limit")) {
        window.limit_passed = true;
        window.limit = *limit;
    }
    window.windowed = window.offset > 0 || window.limit_passed;
    FsOutcome outcome = fs_read_serve(path, window, fs_policy());
    return finish_fs("fs_read", path, std::move(outcome));
}

ToolOutput list_call(const json& args) {
    const toolport::Arguments in(list_params, args);
    const std::string path = in.text("path").value_or("");
    const auto limit = static_cast<std::int64_t>(*in.natural("limit"));
    FsOutcome outcome = fs_list_serve(path, limit, fs_policy());
    return finish_fs("fs_list", path, std::move(outcome));
}

}  // namespace

toolport::Tool tool_fs_read() {
    return toolport::Tool("fs_read", read_description(), toolport::schema(read_params),
                          toolport::inline_handler(toolport::Work::files, read_call));
}

toolport::Tool tool_fs_list() {
    return toolport::Tool(
        "fs_list",
        "List a directory from a folder the operator has pre-approved — names, kinds and sizes only, no content. "
        "Same allowlist and same path law as fs_read: `path` is absolute (or ~/…), the check runs on the fully "
        "resolved path, and every call is audit-logged. Symlinks are listed as symlinks, not followed. `limit` "
        "defaults to 200.",
        toolport::schema(list_params), toolport::inline_handler(toolport::Work::files, list_call));
}

}  // namespace fsaccess
