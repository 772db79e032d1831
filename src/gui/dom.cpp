/*
 * Turns a kinemat_dom tool call into a kinemat "dom" command line and registers the tool that runs
 * it. dom_invocation refuses a bad `sub`, and refuses find or click without a target, before any
 * command is built. It then appends the options in a fixed order and picks the run's time limit
 * from the subcommand. tool_kinemat_dom hands that builder to fleet::program_handler, wrapped in
 * fleet::acting.
 */
#include "gui/dom.hpp"

namespace gui {

namespace {

// Non-object arguments count as lacking every key, so find or click called with, say, a JSON array
// is refused.
bool has_key(const json& args, const char* key) { return args.is_object() && args.contains(key); }

namespace arg = toolport::arg;

const toolport::Params params{
    arg::text("sub", "default list").one_of({"list", "map", "find", "click"}),
    arg::text("text", "match element by visible text"),
    arg::text("selector", "match by CSS selector"),
    arg::integer("nth", "1-based match index; -1 = last (click/find)"),
    arg::boolean("full", "map: include the semantic DOM tree"),
    arg::boolean("cdp", "source live over Chrome DevTools Protocol"),
    arg::integer("port", "CDP port (default 9222)"),
    arg::text("url", "pick the tab whose url/title contains this"),
    arg::text("app", "raise this browser (a Chromium name implies cdp)"),
};

}  // namespace

fleet::Built dom_invocation(const json& args) {
    const toolport::Arguments in(params, args);
    const std::string sub = in.text("sub").value_or("list");
    // This runs after the default is applied, so only a `sub` that is present with another value
    // is refused.
    if (sub != "list" && sub != "map" && sub != "find" && sub != "click")
        return toolport::unexpected(ToolOutput::failure("sub must be list, map, find, or click"));
    // A present key counts here whatever its type; only a string is passed on.
    if ((sub == "find" || sub == "click") && !has_key(args, "text") && !has_key(args, "selector"))
        return toolport::unexpected(ToolOutput::failure("find/click need text or selector"));

    fleet::CommandLine line(kinemat, {"dom", sub});
    fleet::add_string(line, in, "text", "--text");
    fleet::add_string(line, in, "selector", "--selector");
    // An nth of -1 becomes "--last". Any other number is passed as written, so nth 3 gives "--nth
    // 3".
    if (auto nth = in.integer("nth")) {
        if (*nth == -1) line.word("--last");
        else line.word("--nth").word(std::to_string(*nth));
    }
    // `full` is dropped for every subcommand but map.
    if (sub == "map") fleet::add_flag(line, in, "full", "--full");
    // `port` is only read once cdp is true. For example, cdp true with port 9333 gives "--cdp
    // 9333", cdp true alone gives a bare "--cdp", and a port without cdp is dropped.
    if (in.flag("cdp")) {
        line.word("--cdp");
        if (auto port = in.integer("port")) line.word(std::to_string(*port));
    }
    fleet::add_string(line, in, "url", "--url");
    fleet::add_string(line, in, "app", "--app");
    // The run gets no standard input. Click gets act_limit (120 s); list, map and find get
    // read_limit (30 s).
    return fleet::call_of(std::move(line), std::nullopt, sub == "click" ? act_limit : read_limit);
}

toolport::Tool tool_kinemat_dom() {
    return toolport::Tool(
        "kinemat_dom",
        "Drive and DEBUG a REAL browser by DOM — the way a human sees the page, not a headless fetch that misses "
        "JS-rendered content. `sub`: 'list' every interactive element; 'map' the page model (add full:true for the "
        "semantic DOM tree — the debug-the-live-DOM view); 'find' the best match; 'click' it. Target by `text` or CSS "
        "`selector`; `nth` (1-based; -1 = last) disambiguates. For Chromium (Brave/Chrome/Edge/Arc) set cdp:true "
        "(launch it with --remote-debugging-port=9222) and `url` to pick the tab; Safari needs the Pagewick "
        "extension. Click is arm-gated; list/map/find are reads.",
        toolport::schema(params), fleet::program_handler(fleet::acting(dom_invocation)));
}

}  // namespace gui
