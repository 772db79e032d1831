// The chat channels: Telegram through the fleet's bot, WhatsApp through the
// operator's paired personal number.
#pragma once

#include <toolport/tool.hpp>

#include "fleet/builder.hpp"

namespace messaging {

inline constexpr long whatsapp_send_limit_seconds = 60;

// whatsapp send TO TEXT, then "--as" IDENTITY or "--provider" "web".
fleet::Built whatsapp_send_call(const toolport::json& args);
// whatsapp recent N --json [--as IDENTITY] [--all] [--allowed].
fleet::Built whatsapp_recent_call(const toolport::json& args);

toolport::Tool tool_whatsapp_send();
toolport::Tool tool_whatsapp_recent();
toolport::Tool tool_telegram_send();
toolport::Tool tool_telegram_recent();

}  // namespace messaging
