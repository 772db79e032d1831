// What the chat channels and the doors share: the send call with its
// recipient and text, the recent call, and the collection of the companion's
// one-message-per-line output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toolport/tool.hpp>

#include "fleet/builder.hpp"

namespace messaging {

inline constexpr long channel_send_limit_seconds = 30;
inline constexpr long channel_recent_limit_seconds = 20;

// CHANNEL send TO TEXT with "to" and "text" trimmed, or the refusal "to and
// text are required" when either is missing, of another type or blank. The
// line is left open for a channel's own options.
toolport::expected<fleet::CommandLine, toolport::ToolOutput> channel_send_line(std::string_view channel,
                                                                          const toolport::json& args);
// The send line as it is, or its refusal.
fleet::Built channel_send_call(std::string_view channel, const toolport::json& args);

// CHANNEL recent N --json, then "--as" and the identity when given, then
// "--all" and "--allowed" for the flags that are JSON true. N is "n" within
// 1..200, else 20.
fleet::Built channel_recent_call(std::string_view channel, const toolport::json& args,
                                 std::optional<std::string> identity = std::nullopt);

// {"messages":[…]} of the output's lines that parse as JSON (and nest no
// deeper than max_json_depth), in order.
toolport::json collect_messages(std::string_view output);

// A handler that runs the recent call and answers with the collected
// messages, or with the runner's failure unchanged.
toolport::Handler reading_messages(fleet::Builder build);

// The arguments of the send and recent calls; the descriptions are each
// channel's own and play no part in the reading.
toolport::Params send_params(std::string to_description);
toolport::Params recent_params(std::string all_description);

}  // namespace messaging
