// kinemat dom list|map|find|click: a Chromium reached over the DevTools
// Protocol (--cdp [port], or --app naming a Chromium-family browser). There
// is no Safari here, so without CDP the answer says how to ask for it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/args.hpp"
#include "common/text.hpp"
#include "kinemat/cdp.hpp"
#include "kinemat/commands.hpp"
#include "kinemat/page_script.hpp"

namespace standin::kinemat {

namespace {

namespace asio = boost::asio;

constexpr std::string_view command = "kinemat dom";
// The time allowed for a whole dom request, from the tab list through the click.
constexpr std::chrono::seconds dom_limit{25};
constexpr std::string_view usage_text =
    "usage: dom list|map|find|click [--text T] [--selector S] [--nth N | --last] [--full] [--cdp [PORT]] [--url U] "
    "[--app A]";

// Matches by substring after lowering, so any app name containing one of these, e.g. "Google
// Chrome" through "chrom", goes over CDP.
bool chromium_name(std::string_view app) {
    const std::string name = lower(app);
    for (std::string_view family : {"chrom", "brave", "edge", "arc", "vivaldi", "opera"}) {
        if (name.find(family) != std::string::npos) return true;
    }
    return false;
}

struct DomRequest {
    std::string sub;
    json arguments;  // what the page script reads: text, selector, nth, last, full
    // When set, the tab is chosen by its url or title containing this text.
    std::optional<std::string> url;
    // Replaced by a port given after --cdp, otherwise by the port the demo recorded.
    int port = cdp::default_port;
};

// Returns the parsed request, or the finished Reply to send back when the arguments are wrong or
// CDP was not asked for.
toolport::expected<DomRequest, Reply> read_request(const Context& context, Argv args) {
    auto parsed = parse_for(command, args,
                            {.values = {"--text", "--selector", "--nth", "--url", "--app"},
                             .flags = {"--last", "--full", "--cdp"},
                             .leading = 1});
    if (!parsed) return toolport::unexpected(parsed.error());
    const auto& positional = parsed->positional;
    if (positional.empty()) return toolport::unexpected(usage_error(command, "a sub-operation is required (list, map, find, click)"));
    DomRequest request{positional[0], json::object(), parsed->value("--url")};
    if (request.sub != "list" && request.sub != "map" && request.sub != "find" && request.sub != "click") {
        return toolport::unexpected(
            usage_error(command, "unknown sub-operation '" + request.sub + "' (list, map, find, click)"));
    }
    const auto app = parsed->value("--app");
    // CDP is chosen by --cdp, or implied by an --app that names a Chromium-family browser.
    const bool over_cdp = parsed->flag("--cdp") || (app && chromium_name(*app));
    // --cdp may be followed by the port, as its own argument.
    if (positional.size() > 2 || (positional.size() == 2 && !parsed->flag("--cdp"))) {
        return toolport::unexpected(usage_error(command, usage_text));
    }
    if (positional.size() == 2) {
        auto port = integer(positional[1]);
        if (!port || *port < 1 || *port > 65535) {
            return toolport::unexpected(usage_error(command, "--cdp takes a port from 1 to 65535, not '" + positional[1] + "'"));
        }
        request.port = static_cast<int>(*port);
    } else if (auto recorded = cdp::recorded_port(context)) {
        request.port = *recorded;
    }
    const auto text = parsed->value("--text"), selector = parsed->value("--selector");
    if ((request.sub == "find" || request.sub == "click") && !text && !selector) {
        return toolport::unexpected(usage_error(command, request.sub + " needs --text or --selector"));
    }
    if (text) request.arguments["text"] = *text;
    if (selector) request.arguments["selector"] = *selector;
    // --nth is only checked for being a whole number; its range is not checked here.
    if (auto nth = parsed->value("--nth")) {
        auto number = integer(*nth);
        if (!number) return toolport::unexpected(usage_error(command, "--nth must be a whole number"));
        request.arguments["nth"] = *number;
    }
    request.arguments["last"] = parsed->flag("--last");
    // --full is sent only for map; for the other sub-operations it is false even when passed.
    request.arguments["full"] = request.sub == "map" && parsed->flag("--full");
    // This check comes after the port is settled, so the refusal names the port that would be
    // used.
    if (!over_cdp) {
        return toolport::unexpected(fail(
            "kinemat dom: there is no Safari or Pagewick extension on this machine; drive Chromium over the DevTools "
            "Protocol instead: pass --cdp (cdp:true), with the port when it is not " +
            std::to_string(request.port)));
    }
    return request;
}

std::string script_call(const DomRequest& request) {
    // Wraps the page script in parentheses and calls it with the sub-operation and the arguments
    // written as JSON literals, e.g. ("find", {"full":false,"last":false,"text":"OK"}).
    return "(" + std::string(page_script) + ")(" + dump(request.sub) + ", " + dump(request.arguments) + ")";
}

// Waits until the tab shows its document, loaded: a browser that has just
// started lists the tab's url while the blank page before it still answers.
asio::awaitable<Result<json>> loaded(cdp::Session& session, const cdp::Tab& tab) {
    const bool blank = tab.url.empty() || tab.url == "about:blank";
    const std::string probe = "({url: location.href, ready: document.readyState})";
    asio::steady_timer pause(co_await asio::this_coro::executor);
    Result<json> outcome = json();
    // 150 tries with 100 ms pauses bound the wait to about 15 seconds plus the probes' own time,
    // which keeps it inside the 25-second limit.
    for (int tries = 0; tries < 150; ++tries) {
        // A probe that fails while the page navigates is simply asked again.
        outcome = co_await cdp::evaluate(session, probe);
        // Ready means readyState is complete and, unless the tab's own url is blank, the location
        // has moved past about:blank.
        if (outcome && outcome->is_object() && outcome->value("ready", "") == "complete" &&
            (blank || outcome->value("url", "") != "about:blank")) {
            co_return outcome;
        }
        pause.expires_after(std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::use_awaitable);
    }
    outcome = toolport::unexpected("the tab '" + tab.url + "' did not finish loading");
    co_return outcome;
}

// A real press and release of the left button at the point.
asio::awaitable<Result<json>> press(cdp::Session& session, const json& point) {
    Result<json> outcome = json::object();
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
        json event = {{"type", type}, {"x", point["x"]}, {"y", point["y"]}, {"button", "left"}, {"clickCount", 1}};
        // The move carries no button; the press and the release use the left button with a click
        // count of 1.
        if (std::string_view(type) == "mouseMoved") event["button"] = "none";
        const std::string method = "Input.dispatchMouseEvent";
        outcome = co_await session.call(method, std::move(event));
        if (!outcome) co_return outcome;
    }
    // The settle script's value is what press returns, and run_on_page stores it as the page state
    // after the click.
    outcome = co_await cdp::evaluate(session, std::string(settle_script));
    co_return outcome;
}

asio::awaitable<Result<json>> run_on_page(const DomRequest& request, cdp::Session& session, const cdp::Tab& tab) {
    // Waiting first keeps the script out of the blank page that a new browser shows before the
    // listed url loads.
    Result<json> outcome = co_await loaded(session, tab);
    if (!outcome) co_return outcome;
    const std::string script = script_call(request);
    outcome = co_await cdp::evaluate(session, script);
    if (!outcome) co_return outcome;
    if (!outcome->is_object()) {
        outcome = toolport::unexpected("the page script answered nothing");
        co_return outcome;
    }
    // The page script reports its own failures in an error member: a string becomes the message,
    // anything else its JSON text.
    if (outcome->contains("error")) {
        outcome = toolport::unexpected((*outcome)["error"].is_string() ? (*outcome)["error"].get<std::string>()
                                                                   : (*outcome)["error"].dump());
        co_return outcome;
    }
    json answer = std::move(*outcome);
    if (request.sub == "click") {
        // A click uses the point the page script returned and dispatches real mouse events there,
        // rather than clicking from the script.
        outcome = co_await press(session, answer["point"]);
        if (!outcome) co_return outcome;
        answer["clicked"] = true;
        answer["page"] = std::move(*outcome);
    }
    outcome = std::move(answer);
    co_return outcome;
}

}  // namespace

Reply dom(const Context& context, Argv args) {
    auto request = read_request(context, args);
    if (!request) return request.error();
    const DomRequest& asked = *request;
    auto done = cdp::on_tab(
        asked.port, asked.url, [&asked](cdp::Session& session, const cdp::Tab& tab) { return run_on_page(asked, session, tab); },
        dom_limit);
    if (!done) return fail(std::string(command) + " " + asked.sub + ": " + done.error());
    json answer = std::move(*done);
    // These members are set after the page script's own, so they replace any of the same name.
    answer["source"] = "cdp";
    answer["port"] = asked.port;
    if (asked.sub == "click") {
        answer["standin"] =
            "a real click in the browser on DevTools port " + std::to_string(asked.port) +
            "; this machine has no Touch ID arm gate to ask, so the click was allowed without one";
    }
    return ok_json(answer);
}

}  // namespace standin::kinemat
