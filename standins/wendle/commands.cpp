/*
 * Maps each top-level wendle word to its handler; the five chat channel words all run chat and
 * differ only in the channel name bound into them. subcommands exposes the table as a span, in
 * table order.
 */
#include "wendle/commands.hpp"

namespace standin::wendle {

namespace {

// The lambda captures the string_view itself, so the name must outlive the handler; every use in
// the table passes a string literal.
Handler channel(std::string_view name) {
    return [name](const Context& context, Argv args) { return chat(context, args, name); };
}

const Subcommand table[] = {
    {"ledger", ledger},
    {"vault", vault},
    {"cron", cron},
    {"telegram", channel("telegram")},
    {"whatsapp", channel("whatsapp")},
    {"dingtalk", channel("dingtalk")},
    {"lark", channel("lark")},
    {"wecom", channel("wecom")},
    {"msg", msg},
    {"inbox", inbox},
    {"search", search},
    {"project", project},
    {"research", research},
    {"brainstorm", brainstorm},
    {"wez", wez},
    {"launch", launch},
    {"sessions", sessions},
    {"dispatch", dispatch_goals},
    {"vexa", vexa},
    {"qwencloud", qwencloud},
    {"lumafin", lumafin},
};

}  // namespace

std::span<const Subcommand> subcommands() { return table; }

}  // namespace standin::wendle
