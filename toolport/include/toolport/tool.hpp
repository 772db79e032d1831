// What a tool needs from the hub library: the tool record and its output,
// the blocking pools, the lenient argument readers and the JSON writer. A
// tool never sees the hub, the protocol eras or HTTP (hub.hpp).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <toolport/expected.hpp>

namespace toolport {

namespace asio = boost::asio;
using json = nlohmann::json;

// ---------------------------------------------------------------- tool record

struct Image {
    std::string data;       // base64 text of the image bytes
    std::string mime_type;  // e.g. "image/png"
};

bool operator==(const Image&, const Image&);

struct ToolOutput {
    std::string text;
    std::optional<Image> image;
    bool is_error = false;

    static ToolOutput success(std::string text);
    static ToolOutput failure(std::string text);
    static ToolOutput image_success(std::string text, Image image);

    bool operator==(const ToolOutput&) const = default;
};

// A handler receives the call's "arguments" exactly as sent (any JSON value)
// and never throws on purpose; the hub turns an escaped exception into a
// failure output all the same.
using Handler = std::function<asio::awaitable<ToolOutput>(json)>;

// What a tool's text may take in a reply once escaped for JSON; a longer
// text is cut with a note saying so.
inline constexpr std::size_t reply_text_cap = 32 * 1024 * 1024;

struct Tool {
    std::string name;
    std::string description;
    json input_schema;
    std::shared_ptr<const Handler> handler;

    Tool(std::string name, std::string description, json input_schema, Handler handler);
};

// What only the modern protocol era shows of a tool, kept beside the catalogue
// rather than in it: a human title and the hints clients decide on (many run a
// read-only tool without asking, so a wrong hint is a security fault). The
// defaults are the protocol's own, the cautious ones.
struct ToolHints {
    std::string name;  // the tool they describe
    std::string title;
    bool read_only = false;
    bool destructive = true;
    bool idempotent = false;
    bool open_world = true;
};

// A tool whose calls may outlast a client's patience: in the modern era, a
// client that declares the tasks extension gets a task handle for its calls
// instead of waiting. Every call of `tool`, or, with `flag` set, only the
// calls whose arguments set that flag true.
struct LongTool {
    std::string tool;
    std::string flag{};
};

// ------------------------------------------------------------- blocking work
//
// Work that may wait (SQLite statements, which wait out a locked database;
// file and directory access; starting a process) never runs on the network
// threads: it runs on a pool of its own kind and is awaited. Each kind has
// its own bound, so that one slow resource (a ledger locked by another
// process, a slow disk) queues only its own kind of work: sixteen calls
// waiting out a busy database leave file reads and process starts their
// threads. Further work of a full kind queues. The pools are sized for
// overlapping waits, not for cores (each thread costs a stack reservation).
enum class Work {
    database,  // SQLite statements, with whatever they read beside them
    files,     // file and directory access
    spawn,     // starting a process (the calling thread is held until the exec)
};
inline constexpr std::size_t database_threads = 16;
inline constexpr std::size_t file_threads = 8;
inline constexpr std::size_t spawn_threads = 4;

namespace detail {
// Runs `work` on the pool of its kind; the caller resumes on its own
// executor (a network thread), never on the pool, once it is done. What
// `work` throws is rethrown to the caller.
asio::awaitable<void> run_blocking(Work kind, std::move_only_function<void()> work);
}  // namespace detail

// Runs a blocking function on the pool of its kind and awaits its result.
// The function runs while the caller waits, so it may refer to the caller's
// locals.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> blocking(Work kind, F fn) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        std::move_only_function<void()> work = std::move(fn);
        co_await detail::run_blocking(kind, std::move(work));
    } else {
        std::optional<R> slot;
        std::move_only_function<void()> work = [&fn, &slot] { slot.emplace(fn()); };
        co_await detail::run_blocking(kind, std::move(work));
        R value = std::move(*slot);
        co_return value;
    }
}

// A handler for a tool whose work is synchronous (SQLite statements, file
// reads): the call runs on the pool of its kind and its output is awaited.
using InlineCall = ToolOutput (*)(const json& args);
Handler inline_handler(Work kind, InlineCall call);

// A value or the failure text: the shape of every fallible helper.
template <class T>
using Result = toolport::expected<T, std::string>;

// ------------------------------------------------------- lenient arg readers
//
// Every reader copes with any JSON value: a non-object, a missing member or a
// member of another type all read as absent.

// Trims Unicode white space at both ends.
std::string trim(std::string_view text);
// The member of an object; none for a missing member or a value that is no object.
const json* member(const json& args, std::string_view key);

std::optional<std::string> str(const json& args, std::string_view key);
// A JSON integer that fits in int64 (floats and larger integers read as absent).
std::optional<std::int64_t> int64(const json& args, std::string_view key);
// A non-negative JSON integer (up to UINT64_MAX); anything else reads as absent.
std::optional<std::uint64_t> uint64(const json& args, std::string_view key);
// Any JSON number.
std::optional<double> number(const json& args, std::string_view key);
// True only for the JSON value true.
bool flag(const json& args, std::string_view key);
// The trimmed, non-blank string, or the failure output "{key} is required".
toolport::expected<std::string, ToolOutput> required_str(const json& args, std::string_view key);
// Sets object[key] = text only when text is non-empty.
void put_if_set(json& object, std::string_view key, const std::string& text);

// True when the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view text);

// Compact JSON with sorted keys; invalid UTF-8 is replaced, never thrown on.
std::string dump(const json& value);

}  // namespace toolport
