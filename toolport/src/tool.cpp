/*
 * Gives tool handlers their outputs, a bridge for blocking work, and typed readers for JSON
 * arguments. run_blocking posts work to one of three pools that are never destroyed, chosen by
 * Work kind. It then resumes the coroutine on its own executor, carrying any escaped exception as
 * an exception_ptr. inline_handler wraps a synchronous call into an awaitable Handler on that
 * bridge. The text helpers decode UTF-8 to validate text and to trim Unicode whitespace from both
 * ends.
 */
#include <toolport/tool.hpp>
#include <toolport/utf8.hpp>

#include <limits>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace toolport {

// success and failure differ only in the error flag, and neither carries an image.
ToolOutput ToolOutput::success(std::string text) { return {std::move(text), std::nullopt, false}; }

ToolOutput ToolOutput::failure(std::string text) { return {std::move(text), std::nullopt, true}; }

ToolOutput ToolOutput::image_success(std::string text, Image image) {
    return {std::move(text), std::move(image), false};
}

bool operator==(const Image& a, const Image& b) { return a.data == b.data && a.mime_type == b.mime_type; }

// The handler is held through shared_ptr<const>, so copies of a Tool share one handler.
Tool::Tool(std::string name, std::string description, json input_schema, Handler handler)
    : name(std::move(name)),
      description(std::move(description)),
      input_schema(std::move(input_schema)),
      handler(std::make_shared<const Handler>(std::move(handler))) {}

namespace {

// Work::spawn, and any value outside the switch, fall through to the spawn pool.
asio::thread_pool& pool_of(Work kind) {
    // Never destroyed: work still running at exit must not meet a joined pool.
    static auto* database = new asio::thread_pool(database_threads);
    static auto* files = new asio::thread_pool(file_threads);
    static auto* spawn = new asio::thread_pool(spawn_threads);
    switch (kind) {
        case Work::database: return *database;
        case Work::files: return *files;
        case Work::spawn: break;
    }
    return *spawn;
}

// Runs the work on the pool, then posts the completion to the handler's own
// executor: the pool thread is free again as soon as the work returns, and
// the caller goes on on its network thread.
template <class Token>
auto async_run_on(Work kind, std::move_only_function<void()> work, Token&& token) {
    auto start = [kind](auto handler, std::move_only_function<void()> work) {
        // Tracked outstanding work keeps the caller's context from running out of work while the
        // pool runs, so the completion post still finds it running.
        auto caller = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        auto run = [handler = std::move(handler), work = std::move(work), caller = std::move(caller)]() mutable {
            // An exception thrown by the work reaches the handler as an exception_ptr;
            // use_awaitable rethrows a non-null one in the awaiting coroutine.
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            auto resume = [handler = std::move(handler), error]() mutable { std::move(handler)(error); };
            asio::post(caller, std::move(resume));
        };
        asio::post(pool_of(kind), std::move(run));
    };
    return asio::async_initiate<Token, void(std::exception_ptr)>(std::move(start), token, std::move(work));
}

// Locals are named: GCC 12 mishandles temporaries in co_await and co_return
// expressions.
asio::awaitable<ToolOutput> run_inline(Work kind, InlineCall call, json args) {
    // args is captured by reference because it lives in this coroutine's frame, which outlasts the
    // co_await.
    auto work = [call, &args] { return call(args); };
    ToolOutput output = co_await blocking(kind, std::move(work));
    co_return output;
}

}  // namespace

asio::awaitable<void> detail::run_blocking(Work kind, std::move_only_function<void()> work) {
    co_await async_run_on(kind, std::move(work), asio::use_awaitable);
}

Handler inline_handler(Work kind, InlineCall call) {
    return [kind, call](json args) { return run_inline(kind, call, std::move(args)); };
}

namespace {

// Unicode's White_Space code points, including the C0 controls TAB through CR and NEL.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The byte length of the code point that ends at text[end-1], or 0.
std::size_t last_len(std::string_view text, std::size_t end) {
    // Tries lengths 1 to 4 backwards. For a two-byte "é" at the end, length 1 decodes a
    // continuation byte and fails, while length 2 decodes exactly 2 bytes.
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        if (decode_utf8(text, end - len).length == len) return len;
    }
    return 0;
}

}  // namespace

const json* member(const json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

// An empty string is valid; any position where decoding consumes zero bytes makes the whole text
// invalid.
bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = decode_utf8(text, i).length;
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Char c = decode_utf8(text, begin);
        if (c.length == 0 || !is_unicode_space(c.code)) break;
        begin += c.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t len = last_len(text, end);
        if (len == 0 || !is_unicode_space(decode_utf8(text, end - len).code)) break;
        end -= len;
    }
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> str(const json& args, std::string_view key) {
    const json* value = member(args, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// An unsigned value above INT64_MAX and any floating value give nullopt.
std::optional<std::int64_t> int64(const json& args, std::string_view key) {
    const json* value = member(args, key);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

// Negative integers give nullopt, so -1 fails while 5 gives 5; floats are rejected too.
std::optional<std::uint64_t> uint64(const json& args, std::string_view key) {
    const json* value = member(args, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    const auto signed_value = value->get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(signed_value);
}

// Integers are accepted too and converted to double.
std::optional<double> number(const json& args, std::string_view key) {
    const json* value = member(args, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

bool flag(const json& args, std::string_view key) {
    const json* value = member(args, key);
    return value && value->is_boolean() && value->get<bool>();
}

// A missing key, a non-string, or a whitespace-only value all give the failure "<key> is
// required"; a success returns the trimmed text.
toolport::expected<std::string, ToolOutput> required_str(const json& args, std::string_view key) {
    if (auto value = str(args, key)) {
        if (auto trimmed = trim(*value); !trimmed.empty()) return trimmed;
    }
    return toolport::unexpected(ToolOutput::failure(std::string(key) + " is required"));
}

// Empty text leaves the key absent rather than setting "".
void put_if_set(json& object, std::string_view key, const std::string& text) {
    if (!text.empty()) object[std::string(key)] = text;
}

// Compact output; the replace handler substitutes invalid UTF-8 with U+FFFD instead of throwing.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace toolport
