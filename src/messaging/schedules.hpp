// The schedule tools: `wendle cron …` with validated arguments, the
// companion's answer passed through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <toolport/tool.hpp>

#include "fleet/builder.hpp"

namespace messaging {

inline constexpr long cron_limit_seconds = 30;
inline constexpr long cron_add_limit_seconds = 60;

fleet::Call cron_list_call();
fleet::Built cron_show_call(const toolport::json& args);
fleet::Built cron_runs_call(const toolport::json& args);
fleet::Built cron_set_call(const toolport::json& args);
// pause and resume: `subcommand` is "pause" or "resume".
fleet::Built cron_toggle_call(std::string_view subcommand, const toolport::json& args);
fleet::Built cron_rm_call(const toolport::json& args);

// cron_add in two steps, so that a refusal comes before the node name is
// looked up: the three required members, trimmed, or the refusal (also of
// any text of the caller's that the companion would misread); then the call
// for them and the node.
struct CronAddRequired {
    std::string name, every, task;
};
toolport::expected<CronAddRequired, toolport::ToolOutput> cron_add_required(const toolport::json& args);
// "node" as given when it is a string that is not blank; none: this machine.
std::optional<std::string> cron_add_node(const toolport::json& args);
fleet::Built cron_add_call(const CronAddRequired& required, const std::string& node, const toolport::json& args);

toolport::Tool tool_cron_list();
toolport::Tool tool_cron_show();
toolport::Tool tool_cron_runs();
toolport::Tool tool_cron_add();
toolport::Tool tool_cron_set();
toolport::Tool tool_cron_pause();
toolport::Tool tool_cron_resume();
toolport::Tool tool_cron_rm();

}  // namespace messaging
