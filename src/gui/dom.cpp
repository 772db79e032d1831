#include "gui/dom.hpp"

namespace gui {

namespace {

bool has_key(const json& args, const char* key) { return args.is_object() && args.contains(key); }

}  // namespace

fleet::Built dom_invocation(const json& args) {
    const std::string sub = toolport::str(args, "sub").value_or("list");
    if (sub != "list" && sub != "map" && sub != "find" && sub != "click")
        return toolport::unexpected(ToolOutput::failure("sub must be list, map, find, or click"));
    // A present key counts here whatever its type; only a string is passed on.
    if ((sub == "find" || sub == "click") && !has_key(args, "text") && !has_key(args, "selector"))
        return toolport::unexpected(ToolOutput::failure("find/click need text or selector"));

    fleet::CommandLine line(kinemat, {"dom", sub});
    fleet::add_string(line, args, "text", "--text");
    fleet::add_string(line, args, "selector", "--selector");
    if (auto nth = toolport::int64(args, "nth")) {
        if (*nth == -1) line.word("--last");
        else line.word("--nth").word(std::to_string(*nth));
    }
    if (sub == "map") fleet::add_flag(line, args, "full", "--full");
    if (toolport::flag(args, "cdp")) {
        line.word("--cdp");
        if (auto port = toolport::int64(args, "port")) line.word(std::to_string(*port));
    }
    fleet::add_string(line, args, "url", "--url");
    fleet::add_string(line, args, "app", "--app");
    return fleet::call_of(std::move(line), std::nullopt, sub == "click" ? act_limit : read_limit);
}

toolport::Tool tool_kinemat_dom() {
    json properties = {
        {"sub", {{"description", "default list"}, {"enum", json::array({"list", "map", "find", "click"})},
                 {"type", "string"}}},
        {"text", property("string", "match element by visible text")},
        {"selector", property("string", "match by CSS selector")},
        {"nth", property("integer", "1-based match index; -1 = last (click/find)")},
        {"full", property("boolean", "map: include the semantic DOM tree")},
        {"cdp", property("boolean", "source live over Chrome DevTools Protocol")},
        {"port", property("integer", "CDP port (default 9222)")},
        {"url", property("string", "pick the tab whose url/title contains this")},
        {"app", property("string", "raise this browser (a Chromium name implies cdp)")},
    };
    return toolport::Tool(
        "kinemat_dom",
        "Drive and DEBUG a REAL browser by DOM — the way a human sees the page, not a headless fetch that misses "
        "JS-rendered content. `sub`: 'list' every interactive element; 'map' the page model (add full:true for the "
        "semantic DOM tree — the debug-the-live-DOM view); 'find' the best match; 'click' it. Target by `text` or CSS "
        "`selector`; `nth` (1-based; -1 = last) disambiguates. For Chromium (Brave/Chrome/Edge/Arc) set cdp:true "
        "(launch it with --remote-debugging-port=9222) and `url` to pick the tab; Safari needs the Pagewick "
        "extension. Click is arm-gated; list/map/find are reads.",
        object_schema(std::move(properties)), fleet::program_handler(dom_invocation));
}

}  // namespace gui
