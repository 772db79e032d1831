// A small Chrome DevTools Protocol client: the tabs a Chromium debugging port
// lists, and a session of method calls on one tab over its WebSocket, all on
// loopback within one time limit.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/store.hpp"

namespace standin::kinemat::cdp {

inline constexpr int default_port = 9222;

struct Tab {
    std::string url, title, socket_path;  // socket_path: "/devtools/page/…"
};

// The method calls of one session on a tab.
class Session {
public:
    virtual ~Session() = default;
    // The call's "result" object; failure "{method}: {the browser's message}".
    virtual boost::asio::awaitable<Result<json>> call(std::string method, json params) = 0;
};

using Work = std::function<boost::asio::awaitable<Result<json>>(Session&, const Tab&)>;

// Picks the first page tab whose url or title contains `pick` (ignoring
// case), or the first page tab, opens a session on it and runs the work,
// all within `limit`. Failures name the port: no browser answering there
// (with how to start one), no matching tab, or the time-out.
Result<json> on_tab(int port, const std::optional<std::string>& pick, const Work& work, std::chrono::seconds limit);

// The value of a Runtime.evaluate call (returnByValue, awaiting a promise);
// a thrown exception is a failure with its description.
boost::asio::awaitable<Result<json>> evaluate(Session& session, std::string expression);

// The debugging port of the browser the demo started (kinemat/browser.json
// under the fleet home, member "port"); none when nothing is recorded.
std::optional<int> recorded_port(const Context& context);


}  // namespace standin::kinemat::cdp
