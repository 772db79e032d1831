// What the fuzz targets share: running a coroutine to its end on a private
// io_context, and a hub with a few trivial tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <toolport/hub.hpp>

namespace fuzz {

namespace asio = boost::asio;
using toolport::json;

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Runs the awaitable on a fresh io_context until it completes; an exception
// that escapes it escapes here, which the fuzzer reports as a crash.
template <class T>
T run(asio::awaitable<T> work) {
    asio::io_context io;
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e) result = std::move(value);
    });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

inline asio::awaitable<toolport::ToolOutput> echo(json args) {
    toolport::ToolOutput out = toolport::ToolOutput::success(toolport::dump(args));
    co_return out;
}

inline asio::awaitable<toolport::ToolOutput> refuse(json args) {
    toolport::ToolOutput out = toolport::ToolOutput::failure("refused: " + toolport::dump(args));
    co_return out;
}

inline asio::awaitable<toolport::ToolOutput> explode(json) {
    throw std::runtime_error("escaped");
    co_return toolport::ToolOutput::success("");
}

// One hub for the whole run: sessions opened by earlier inputs stay, as in a
// long-running server.
inline toolport::Toolport& hub() {
    static toolport::Toolport instance(
        "fuzz-hub", "0.0.0", "Fuzzing instructions.",
        {toolport::Tool("echo", "Echoes the arguments.", {{"type", "object"}}, echo),
         toolport::Tool("refuse", "Fails with the arguments.", {{"type", "object"}}, refuse),
         toolport::Tool("explode", "Throws.", {{"type", "object"}}, explode)});
    return instance;
}

// A session id known to the hub, opened once.
inline const std::string& live_session() {
    static const std::string id = hub().open_session("fuzz-client");
    return id;
}

}  // namespace fuzz
