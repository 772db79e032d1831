/*
 * Tests the hub pieces that can be checked without a server: bearer-token comparison and header
 * checks, request field extraction and protocol version choice. They also cover origin checks, the
 * session table with its idle expiry, cap and bounded client names, and how tool outputs and
 * throws become JSON-RPC replies. The local run helper drives one coroutine to completion on a
 * fresh io_context. FakeClock lets the session tests move time by hand instead of sleeping.
 */
#include <gtest/gtest.h>

#include <toolport/hub.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

using toolport::json;
using namespace std::chrono_literals;

namespace {

// Runs one awaitable on a private context until it finishes and returns its value; whatever it
// threw is rethrown by future.get.
template <class T>
T run(boost::asio::awaitable<T> work) {
    boost::asio::io_context context;
    auto future = boost::asio::co_spawn(context, std::move(work), boost::asio::use_future);
    context.run();
    return future.get();
}

// A settable clock. The hub gets fn(), which reads now through this, so the FakeClock must outlive
// the hub, and moving now ahead ages every session at once.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    toolport::Toolport::Clock fn() {
        return [this] { return now; };
    }
};

}  // namespace

TEST(Bearer, ConstantTimeEq) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // Equal strings of any length compare equal, including empty ones and ones with an embedded
    // NUL; any differing byte or length does not.
    const Case cases[] = {{"", "", true},       {"abc", "abc", true}, {"abc", "abd", false},
                          {"abc", "abcd", false}, {"", "a", false},     {std::string("a\0b", 3), std::string("a\0b", 3), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + "|" + c.b);
        EXPECT_EQ(toolport::constant_time_eq(c.a, c.b), c.equal);
    }
}

TEST(Bearer, HeaderJudgement) {
    const std::string token = "s3cret";
    struct Case {
        std::optional<std::string> header;
        bool pass;
    };
    // Only the exact scheme word, one space and the exact token pass. Case changes, extra or
    // trailing spaces, trailing bytes, another scheme and non-ASCII bytes all fail.
    const Case cases[] = {
        {"Bearer s3cret", true},
        {std::nullopt, false},
        {"", false},
        {"Bearer", false},
        {"Bearer ", false},
        {"bearer s3cret", false},
        {"BEARER s3cret", false},
        {"Bearer  s3cret", false},
        {"Bearer s3cret ", false},
        {"Bearer s3creT", false},
        {"Bearer s3cre", false},
        {"Basic s3cret", false},
        {"Bearer s3cret\x01", false},
        {"Bearer s3cr\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("<absent>"));
        std::optional<std::string_view> view;
        if (c.header) view = *c.header;
        EXPECT_EQ(toolport::check(view, token), c.pass);
    }
    // A tab inside the token is kept as part of it, not treated as a separator.
    const std::string tabbed = "Bearer a\tb";
    EXPECT_TRUE(toolport::check(std::string_view(tabbed), "a\tb"));
}

TEST(Dispatch, RequestFields) {
    struct Case {
        json message;
        std::string method;
        std::optional<json> id;
        json params;
    };
    // A non-string method reads as empty. An id is kept whatever its JSON type, null included,
    // while an absent id is nullopt. A message that is not an object yields all defaults.
    const Case cases[] = {
        {{{"method", "ping"}, {"id", 1}}, "ping", json(1), nullptr},
        {{{"method", 5}, {"id", "abc"}}, "", json("abc"), nullptr},
        {{{"id", nullptr}, {"params", {{"a", 1}}}}, "", json(nullptr), {{"a", 1}}},
        {{{"method", "x"}, {"params", nullptr}}, "x", std::nullopt, nullptr},
        {json(3), "", std::nullopt, nullptr},
        {json("ping"), "", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.dump());
        auto fields = toolport::request_fields(c.message);
        EXPECT_EQ(fields.method, c.method);
        EXPECT_EQ(fields.id, c.id);
        EXPECT_EQ(fields.params, c.params);
    }
}

TEST(Dispatch, ProtocolVersion) {
    struct Case {
        json params;
        std::string want;
    };
    // A known version is echoed back. An unknown string, a non-string value or absent params fall
    // back to the third version listed.
    const Case cases[] = {
        {{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
        {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
        {{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
        {{{"protocolVersion", "2099-01-01"}}, "2025-06-18"},
        {{{"protocolVersion", 20250326}}, "2025-06-18"},
        {nullptr, "2025-06-18"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(toolport::protocol_version(c.params), c.want);
    }
}

TEST(Origin, LoopbackAndConfiguredOriginsPass) {
    const std::vector<std::string> configured{"https://app.example"};
    struct Case {
        std::optional<std::string> origin;
        bool pass;
    };
    // Loopback hosts pass in any scheme case, with an optional numeric port. The configured origin
    // must match exactly, so adding its default port fails. An empty or bad port, a path, a
    // non-http scheme, another loopback address, a suffix or fragment trick, the literal null and
    // an empty string all fail, while an absent Origin passes.
    const Case cases[] = {
        {std::nullopt, true},
        {"http://localhost", true},
        {"HTTP://LocalHost:3000", true},
        {"https://127.0.0.1:443", true},
        {"http://[::1]:8080", true},
        {"https://[::1]", true},
        {"https://app.example", true},
        {"https://app.example:443", false},
        {"http://localhost:", false},
        {"http://localhost:80x", false},
        {"http://localhost/", false},
        {"ws://localhost", false},
        {"http://127.0.0.2", false},
        {"http://localhost.evil.example", false},
        {"http://evil.example#localhost", false},
        {"null", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.value_or("(absent)"));
        EXPECT_EQ(toolport::origin_allowed(c.origin, configured), c.pass);
    }
}

TEST(Sessions, SweepAtTheIdleLimit) {
    FakeClock clock;
    toolport::Toolport hub("n", "v", "i", {}, clock.fn());
    const std::string kept = hub.open_session("a");
    const std::string dropped = hub.open_session("b");
    EXPECT_NE(kept, dropped);
    // Session ids are 36 characters long.
    EXPECT_EQ(kept.size(), 36u);

    // The idle limit is 1800 s. At 1799 s kept is still alive, and touching it restarts its idle
    // time.
    clock.now += 1799s;
    EXPECT_TRUE(hub.sweep_and_touch(kept));  // renewed at 1799 s
    clock.now += 1s;
    EXPECT_TRUE(hub.sweep_and_touch(std::nullopt));  // no id still sweeps: `dropped` is 1800 s idle
    EXPECT_EQ(hub.session_count(), 1u);
    EXPECT_FALSE(hub.sweep_and_touch(dropped));
    clock.now += 1800s;
    // kept was last touched 1800 s ago, so it is gone too: a session expires at exactly 1800 s,
    // not only beyond it.
    EXPECT_FALSE(hub.sweep_and_touch(kept));
    EXPECT_EQ(hub.session_count(), 0u);
}

TEST(Sessions, CloseRemovesOnce) {
    toolport::Toolport hub("n", "v", "i", {});
    const std::string id = hub.open_session("c");
    EXPECT_TRUE(hub.close_session(id));
    EXPECT_FALSE(hub.close_session(id));
    EXPECT_FALSE(hub.sweep_and_touch(id));
}

TEST(Sessions, ExpiryFollowsLastUse) {
    FakeClock clock;
    toolport::Toolport hub("n", "v", "i", {}, clock.fn());
    const std::string first = hub.open_session("a");
    clock.now += 10s;
    const std::string second = hub.open_session("b");
    clock.now += 10s;
    EXPECT_TRUE(hub.sweep_and_touch(first));  // now the most recently seen
    clock.now += 1790s;                        // second: 1800 s idle, first: 1790 s
    EXPECT_TRUE(hub.sweep_and_touch(std::nullopt));
    // Only the session idle for a full 1800 s is swept; the one touched later survives.
    EXPECT_TRUE(hub.session(first));
    EXPECT_FALSE(hub.session(second));
}

TEST(Sessions, StoredClientNameIsBounded) {
    const std::string e_acute = "\xC3\xA9";
    struct Case {
        std::string name, stored;
    };
    // Names are cut to at most 256 bytes, and a cut never splits a UTF-8 character: the last whole
    // character that fits is kept and the rest dropped.
    const Case cases[] = {
        {"claude-code", "claude-code"},
        {std::string(256, 'x'), std::string(256, 'x')},
        {std::string(2000000, 'x'), std::string(256, 'x')},
        // 255 ASCII bytes then a two-byte character: the character is dropped whole
        {std::string(255, 'x') + e_acute, std::string(255, 'x')},
        {std::string(254, 'x') + e_acute + "y", std::string(254, 'x') + e_acute},
    };
    toolport::Toolport hub("n", "v", "i", {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        const auto session = hub.session(hub.open_session(c.name));
        ASSERT_TRUE(session);
        EXPECT_EQ(session->client, c.stored);
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer runtime hook that reports the live heap size; it is declared only when a sanitizer is
// built in.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// What a session keeps of a huge client name is the bounded copy, not the
// memory the name arrived in.
TEST(Sessions, AHugeClientNameIsNotKept) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    toolport::Toolport hub("n", "v", "i", {});
    constexpr int sessions = 50;
    const std::size_t before = __sanitizer_get_current_allocated_bytes();
    for (int i = 0; i < sessions; ++i) hub.open_session(std::string(1 << 20, 'x'));
    const std::size_t after = __sanitizer_get_current_allocated_bytes();
    // Fifty 1 MiB names would hold about 50 MiB if kept, so growth must stay below one name's
    // size. The min guards against the heap shrinking, which would otherwise wrap the unsigned
    // difference.
    EXPECT_LT(after - std::min(after, before), std::size_t{1} << 20) << "held by " << sessions << " sessions";
#else
    GTEST_SKIP() << "measures the heap through the sanitizer runtime";
#endif
}

TEST(Sessions, TheLongestIdleGivesWayAtTheCap) {
    FakeClock clock;
    toolport::Toolport hub("n", "v", "i", {}, clock.fn());
    const std::string first = hub.open_session("a");
    clock.now += 1s;
    const std::string second = hub.open_session("b");
    // Fills the table to max_sessions. first and second are the two oldest, and touching first
    // leaves second the longest idle.
    for (std::size_t i = 2; i < toolport::max_sessions; ++i) hub.open_session("c");
    clock.now += 1s;
    EXPECT_TRUE(hub.sweep_and_touch(first));
    EXPECT_EQ(hub.session_count(), toolport::max_sessions);

    // At the cap, opening a session evicts the longest-idle one rather than refusing, so the count
    // stays at max_sessions.
    const std::string newest = hub.open_session("d");
    EXPECT_EQ(hub.session_count(), toolport::max_sessions);
    EXPECT_TRUE(hub.session(newest));
    EXPECT_TRUE(hub.session(first));
    EXPECT_FALSE(hub.session(second));
}

TEST(Dispatch, ToolOutputsBecomeResults) {
    std::vector<toolport::Tool> tools;
    // The tools cover text success, failure, image content, a thrown standard exception and a
    // thrown value that is not an exception.
    tools.emplace_back("echo", "d", json::object(), [](json args) -> boost::asio::awaitable<toolport::ToolOutput> {
        auto output = toolport::ToolOutput::success(args.dump());
        co_return output;
    });
    tools.emplace_back("fail", "d", json::object(), [](json) -> boost::asio::awaitable<toolport::ToolOutput> {
        auto output = toolport::ToolOutput::failure("");
        co_return output;
    });
    tools.emplace_back("image", "d", json::object(), [](json) -> boost::asio::awaitable<toolport::ToolOutput> {
        auto output = toolport::ToolOutput::image_success("shot", toolport::Image{"QUJD", "image/png"});
        co_return output;
    });
    tools.emplace_back("throws", "d", json::object(), [](json) -> boost::asio::awaitable<toolport::ToolOutput> {
        throw std::runtime_error("boom");
        co_return toolport::ToolOutput::success("");
    });
    tools.emplace_back("throws_other", "d", json::object(), [](json) -> boost::asio::awaitable<toolport::ToolOutput> {
        throw 1;
        co_return toolport::ToolOutput::success("");
    });
    toolport::Toolport hub("n", "v", "i", std::move(tools));
    const auto call = [&](json params) {
        // Every call goes out with request id 7 and no session.
        auto outcome = run(hub.handle({{"id", 7}, {"method", "tools/call"}, {"params", params}}, std::nullopt));
        return std::get<toolport::Reply>(outcome).body;
    };
    struct Case {
        json params;
        json result;
    };
    // Absent arguments reach the tool as an empty object and null arguments as null. A thrown
    // exception's what() is appended to a fixed failure text, while a thrown non-exception gives
    // that text alone. Both set isError.
    const Case cases[] = {
        {{{"name", "echo"}}, {{"content", {{{"text", "{}"}, {"type", "text"}}}}, {"isError", false}}},
        {{{"name", "echo"}, {"arguments", nullptr}},
         {{"content", {{{"text", "null"}, {"type", "text"}}}}, {"isError", false}}},
        {{{"name", "fail"}}, {{"content", {{{"text", ""}, {"type", "text"}}}}, {"isError", true}}},
        {{{"name", "image"}},
         {{"content",
           {{{"text", "shot"}, {"type", "text"}}, {{"data", "QUJD"}, {"mimeType", "image/png"}, {"type", "image"}}}},
          {"isError", false}}},
        {{{"name", "throws"}},
         {{"content", {{{"text", "tool 'throws' failed: boom"}, {"type", "text"}}}}, {"isError", true}}},
        {{{"name", "throws_other"}},
         {{"content", {{{"text", "tool 'throws_other' failed"}, {"type", "text"}}}}, {"isError", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(call(c.params), toolport::rpc_result(7, c.result));
    }
    // An unknown name, or no name at all, is a JSON-RPC invalid-params error (-32602), not a tool
    // failure.
    EXPECT_EQ(call({{"name", "nope"}}), toolport::rpc_error(7, -32602, "unknown tool 'nope'"));
    EXPECT_EQ(call(nullptr), toolport::rpc_error(7, -32602, "unknown tool ''"));
}
