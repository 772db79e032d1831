// Each agent its own key, through the real binary: a token file names tokens
// by digest and narrows what each sees and calls, in both eras; request
// headers narrow further and never widen; rates and concurrency answer 429;
// edits to the file apply while the server runs.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "access/tokens.hpp"
#include "e2e/fixture.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::json;
using Headers = std::map<std::string, std::string>;
using namespace std::chrono_literals;

// The file stores only the SHA-256 digests of these tokens (see entry()); the plain tokens travel
// only in each request's Authorization header.
constexpr const char* planner = "planner-token-0123456789abcdef0123";
constexpr const char* limited = "limited-token-0123456789abcdef0123";

// Writes {"tokens": entries} to a sibling ".next" file, limits it to owner read and write, then
// renames it over the target, so a server watching the file only ever sees a whole file. The 0600
// mode matters because the server refuses a token file its group or others can read or write, as
// the last refusal case shows.
void write_tokens(const fs::path& file, const json& entries) {
    const fs::path next = file.string() + ".next";
    std::ofstream(next, std::ios::binary) << json{{"tokens", entries}}.dump();
    ::chmod(next.c_str(), 0600);
    fs::rename(next, file);  // whole, as an editor saves it
}

// Builds one token entry from the given extra fields plus a label and the token's hex digest,
// which overwrite any label or sha256 already in fields; entry("a", t) gives
// {"label":"a","sha256":sha256_hex(t)}.
json entry(const char* label, const char* token, json fields = json::object()) {
    fields["label"] = label;
    fields["sha256"] = tokens::sha256_hex(token);
    return fields;
}

// A server with a token file of a read-only planner and a token limited to
// two calls at once and a small burst.
class Access : public testing::Test {
protected:
    // The file must exist before the server starts because the server finds it through
    // VELMORA_MCP_TOKENS. The planner is narrowed to the ledger and knowledge toolsets and is
    // read-only. The limited token keeps every tool but gets a burst of 2, refilled at 60 per
    // minute, which is one call a second.
    Access() {
        write_tokens(file(), json::array({entry("planner", planner, {{"toolsets", {"ledger", "knowledge"}}, {"read_only", true}}),
                                          entry("limited", limited, {{"rate", {{"per_minute", 60}, {"burst", 2}}}})}));
        server_ = std::make_unique<e2e::Server>(e2e::Server::Options{.env = {{"VELMORA_MCP_TOKENS", file().string()}}});
        // Tool calls in every test reach this stub, so project_brief's expected text "brief" comes
        // from here.
        server_->stub("wendle", {.out = "brief"});
    }

    // The file sits in the fixture's own temporary folder, so each test starts from the
    // constructor's two entries.
    fs::path file() const { return dir_.path() / "tokens.json"; }
    e2e::Server& server() { return *server_; }

    // Posts one JSON-RPC message to /mcp with the token as a bearer. Authorization, Content-Type
    // and Accept always overwrite any same-named header the caller passed, while other caller
    // headers, such as X-Velmora-Toolsets, pass through unchanged.
    e2e::HttpReply legacy(const std::string& token, const json& message, Headers headers = {}) {
        headers["Authorization"] = std::string("Bearer ") + token;
        headers["Content-Type"] = "application/json";
        headers["Accept"] = "application/json, text/event-stream";
        return server().request("POST", "/mcp", message.dump(), headers, false);
    }

    // Builds a modern-era request: the protocol version and client capabilities go in params._meta
    // and are mirrored in the MCP-Protocol-Version and Mcp-Method headers. Mcp-Name is added only
    // when params carry a name. The message always uses id 1 and is sent through legacy().
    e2e::HttpReply modern(const std::string& token, const std::string& method, json params, Headers headers = {}) {
        params["_meta"] = {{"io.modelcontextprotocol/clientCapabilities", json::object()},
                           {"io.modelcontextprotocol/protocolVersion", "2026-07-28"}};
        headers["MCP-Protocol-Version"] = "2026-07-28";
        headers["Mcp-Method"] = method;
        if (params.contains("name")) headers["Mcp-Name"] = params["name"];
        const json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
        return legacy(token, message, std::move(headers));
    }

    // Returns the tool names in the order the server lists them, which the exact vector
    // comparisons below depend on; a non-200 reply fails the test.
    std::vector<std::string> listed(const std::string& token, bool modern_era, Headers headers = {}) {
        const auto reply = modern_era ? modern(token, "tools/list", json::object(), headers)
                                      : legacy(token, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}, headers);
        EXPECT_EQ(reply.status, 200) << reply.body;
        std::vector<std::string> names;
        const json body = reply.json_body();
        for (const auto& tool : body["result"]["tools"]) names.push_back(tool["name"]);
        return names;
    }

    // Calls the tool with fixed project and path arguments and returns the whole body, so the
    // caller can inspect either result or error; the HTTP status is not checked.
    json call(const std::string& token, bool modern_era, const std::string& tool, Headers headers = {}) {
        const json params = {{"name", tool}, {"arguments", {{"project", "garden"}, {"path", "/nowhere"}}}};
        const auto reply = modern_era ? modern(token, "tools/call", params, headers)
                                      : legacy(token, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", params}},
                                               headers);
        return reply.json_body();
    }

private:
    // Declared before server_, so it is destroyed after it: the server stops before the folder
    // holding its token file is removed.
    e2e::TempDir dir_;
    std::unique_ptr<e2e::Server> server_;
};

// The unrestricted e2e::token must list more tools than the planner, and every tool the planner
// lists must map, via tokens::toolset_of, to ledger or knowledge; this is checked once per era.
TEST_F(Access, ATokenSeesAndCallsOnlyItsToolsInBothEras) {
    for (bool modern_era : {false, true}) {
        SCOPED_TRACE(modern_era ? "modern" : "legacy");
        const auto everything = listed(e2e::token, modern_era);
        const auto planned = listed(planner, modern_era);
        EXPECT_GT(everything.size(), planned.size());
        for (const auto& name : planned) {
            const std::string family(tokens::toolset_of(name));
            EXPECT_TRUE(family == "ledger" || family == "knowledge") << name;
        }
        for (const char* tool : {"project_list", "work_list", "vault_read", "project_brief", "knowledge_search"}) {
            EXPECT_TRUE(std::ranges::find(planned, tool) != planned.end()) << tool;
        }
        for (const char* tool : {"work_file", "project_note", "fs_read", "kinemat_click", "whatsapp_send"}) {
            EXPECT_TRUE(std::ranges::find(planned, tool) == planned.end()) << tool;
        }
        // A tool outside the set is answered as one that does not exist.
        json denied = call(planner, modern_era, "fs_read"), unknown = call(planner, modern_era, "no_such_tool");
        // Puts fs_read in place of the name in the unknown-tool reply (12 is the length of
        // "no_such_tool") and reparses, so the two bodies must match exactly and a hidden tool
        // cannot be told apart from one that does not exist.
        EXPECT_EQ(denied.dump(), json::parse(std::string(unknown.dump()).replace(unknown.dump().find("no_such_tool"), 12, "fs_read")).dump());
        EXPECT_EQ(call(planner, modern_era, "project_brief")["result"]["content"][0]["text"], "brief");
        EXPECT_EQ(call(e2e::token, modern_era, "fs_read")["result"]["isError"], true);  // runs, and is refused by its allowlist
    }
}

// X-Velmora-Toolsets keeps only the named toolsets and X-Velmora-Read-Only drops writing tools.
// Intersected with the planner's ledger and knowledge, "fs, gui" leaves nothing. A tool filtered
// out by a header is refused as unknown.
TEST_F(Access, HeadersNarrowEveryTokenAndNeverWiden) {
    const auto only_fs = listed(e2e::token, false, {{"X-Velmora-Toolsets", "fs"}});
    EXPECT_EQ(only_fs, (std::vector<std::string>{"fs_read", "fs_list"}));
    const auto read_only = listed(e2e::token, true, {{"X-Velmora-Read-Only", "1"}});
    EXPECT_TRUE(std::ranges::find(read_only, "fs_read") != read_only.end());
    EXPECT_TRUE(std::ranges::find(read_only, "work_file") == read_only.end());
    EXPECT_TRUE(listed(planner, false, {{"X-Velmora-Toolsets", "fs, gui"}}).empty());
    EXPECT_EQ(call(e2e::token, false, "work_file", {{"X-Velmora-Toolsets", "fs"}})["error"]["message"],
              "unknown tool 'work_file'");

    // A toolset name the server does not know fails the whole request with HTTP 400 and JSON-RPC
    // -32600, and the message lists the valid toolsets; it is not silently ignored.
    const auto unknown = legacy(e2e::token, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}},
                                {{"X-Velmora-Toolsets", "ledger,weather"}});
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.json_body()["error"]["code"], -32600);
    EXPECT_EQ(unknown.json_body()["error"]["message"],
              "invalid request: unknown toolset 'weather' in X-Velmora-Toolsets (the toolsets are ledger, knowledge, fs, "
              "schedules, messaging, agents, gui, media, trade)");
}

TEST_F(Access, BeyondItsRateATokenWaitsItsTurn) {
    // Spends the burst of 2, one call in each era, so the third call, made right after, finds the
    // bucket empty.
    for (int n = 0; n < 2; ++n) EXPECT_TRUE(call(limited, n == 1, "project_brief").contains("result"));
    const auto refused = legacy(limited, {{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"},
                                          {"params", {{"name", "project_brief"}, {"arguments", {{"project", "g"}}}}}});
    // The refusal is still JSON-RPC, carrying the request's id 9 and code -32000. Its Retry-After
    // of 1 matches one call regained per second at 60 per minute.
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.headers.at("retry-after"), "1");
    EXPECT_EQ(refused.json_body()["error"]["code"], -32000);
    EXPECT_EQ(refused.json_body()["id"], 9);
    // Other tokens are not slowed, and the bucket refills: one call a second.
    EXPECT_TRUE(call(e2e::token, false, "project_brief").contains("result"));
    // 1100 ms leaves a margin over the one second the bucket needs to regain a call.
    std::this_thread::sleep_for(1100ms);
    EXPECT_TRUE(call(limited, true, "project_brief").contains("result"));
}

TEST_F(Access, EditsApplyWhileItRunsAndABrokenOneKeepsTheLastGood) {
    constexpr const char* coder = "coder-token-0123456789abcdef0123456";
    // Replacing the file drops planner and limited and adds coder with only the fs toolset. The
    // server applies the change while running, so the loop polls ping for up to 5 s until coder is
    // accepted.
    write_tokens(file(), json::array({entry("coder", coder, {{"toolsets", {"fs"}}})}));
    const auto until = std::chrono::steady_clock::now() + 5s;
    const json ping = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}};
    while (legacy(coder, ping).status != 200 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(listed(coder, false), (std::vector<std::string>{"fs_read", "fs_list"}));
    // The planner's entry is gone, so its token is now rejected outright with 401 rather than
    // narrowed.
    EXPECT_EQ(legacy(planner, ping).status, 401);

    // Truncating the existing file keeps its 0600 mode, so the bad digest is the only fault. The
    // server must reject this edit and log that it keeps the one token it read before.
    std::ofstream(file(), std::ios::trunc) << R"({"tokens": [{"label": "coder", "sha256": "nope"}]})";
    const auto told = std::chrono::steady_clock::now() + 5s;
    // Polls stderr for up to 5 s for the keep-last-good message before checking the exact
    // complaint.
    while (!server().stderr_text().contains("keeping the 1 token(s) read before") && std::chrono::steady_clock::now() < told) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(server().stderr_text().contains(file().string() + ": entry 'coder': sha256: must be the token's SHA-256"))
        << server().stderr_text();
    // coder still lists fs_read and fs_list, now in the modern era, so the rejected edit changed
    // nothing.
    EXPECT_EQ(listed(coder, true), (std::vector<std::string>{"fs_read", "fs_list"}));
}

// VELMORA_QUEUE_SECONDS is 1 and the stub takes 3 seconds, so a second call on the single-slot
// token cannot get the slot before the first ends and is refused with 429.
TEST(AccessQueue, ACallPastItsTokensConcurrencyWaitsThenIsRefused) {
    e2e::TempDir dir;
    const fs::path file = dir.path() / "tokens.json";
    write_tokens(file, json::array({entry("single", limited, {{"concurrency", 1}})}));
    e2e::Server server({.env = {{"VELMORA_MCP_TOKENS", file.string()}, {"VELMORA_QUEUE_SECONDS", "1"}}});
    server.stub("wendle", {.out = "slow brief", .delay_seconds = 3});
    // Posts project_brief with only Authorization and Content-Type. It runs both on the async
    // thread and on the test thread, sharing the server by reference.
    const auto request = [&](const char* token) {
        const json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                              {"params", {{"name", "project_brief"}, {"arguments", {{"project", "g"}}}}}};
        return server.request("POST", "/mcp", message.dump(),
                              {{"Authorization", std::string("Bearer ") + token}, {"Content-Type", "application/json"}},
                              false);
    };
    auto first = std::async(std::launch::async, request, limited);
    // The first call holds the token's one place once its program runs.
    for (int n = 0; n < 500 && server.calls("wendle").empty(); ++n) std::this_thread::sleep_for(10ms);
    const auto queued = request(limited);
    EXPECT_EQ(queued.status, 429) << queued.body;
    EXPECT_EQ(queued.headers.at("retry-after"), "1");
    EXPECT_EQ(request(e2e::token).status, 200);  // another token's calls do not queue behind it
    // The first call succeeds after the stub's 3 s delay; get() waits for it before the server is
    // destroyed.
    EXPECT_EQ(first.get().status, 200);
}

TEST(AccessStart, RefusesATokenFileItCannotUse) {
    e2e::TempDir dir;
    const fs::path file = dir.path() / "tokens.json";
    const std::string digest = tokens::sha256_hex(planner);
    struct Case {
        std::string text;
        std::string refusal;
        unsigned mode = 0600;
    };
    // An entry is named by its position until it has a valid label, then by the label. A label
    // with a space and capitals gets the same "label: required" text as a missing label. The label
    // operator is reserved, and the digest of the default bearer cannot be reused.
    const std::vector<Case> cases = {
        {"{", "not valid JSON"},
        {R"({"tokens": [], "extra": 1})", "unknown field 'extra'"},
        {R"({"tokens": [{"sha256": ")" + digest + R"("}]})", "entry 1: label: required"},
        {R"({"tokens": [{"label": "Bad Label", "sha256": ")" + digest + R"("}]})", "entry 1: label: required"},
        {R"({"tokens": [{"label": "a", "sha256": ")" + digest + R"(", "colour": 1}]})", "entry 'a': unknown field 'colour'"},
        {R"({"tokens": [{"label": "a", "sha256": "ABC"}]})", "entry 'a': sha256: must be"},
        {R"({"tokens": [{"label": "a", "sha256": ")" + digest + R"("}, {"label": "a", "sha256": ")" +
             tokens::sha256_hex("other") + R"("}]})",
         "entry 'a': label: used twice"},
        {R"({"tokens": [{"label": "a", "sha256": ")" + digest + R"("}, {"label": "b", "sha256": ")" + digest + R"("}]})",
         "entry 'b': sha256: used twice"},
        {R"({"tokens": [{"label": "operator", "sha256": ")" + digest + R"("}]})", "entry 'operator': label: 'operator'"},
        {R"({"tokens": [{"label": "a", "sha256": ")" + tokens::sha256_hex(e2e::token) + R"("}]})",
         "entry 'a': sha256: is the digest of VELMORA_MCP_BEARER"},
        {R"({"tokens": [{"label": "a", "sha256": ")" + digest + R"(", "toolsets": ["weather"]}]})",
         "entry 'a': toolsets: unknown toolset 'weather'"},
        {R"({"tokens": []})", "its mode lets its group or others read or write it", 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The file is rewritten in place each time, so chmod sets each case's mode explicitly;
        // only the last case uses 0640.
        std::ofstream(file, std::ios::trunc) << c.text;
        ::chmod(file.c_str(), c.mode);
        const auto run = e2e::run_to_exit({{"VELMORA_MCP_TOKENS", file.string()}}, 10);
        EXPECT_EQ(run.status, 78);
        EXPECT_TRUE(run.err.starts_with("velmora-mcp: refusing to start — " + file.string() + ": ")) << run.err;
        EXPECT_TRUE(run.err.contains(c.refusal)) << run.err;
    }
    // A token file alone is enough to start.
    write_tokens(file, json::array({entry("planner", planner)}));
    // Unsets VELMORA_MCP_BEARER, so the token file is the only source of credentials.
    const auto alone = e2e::run_to_exit({{"VELMORA_MCP_TOKENS", file.string()}, {"VELMORA_MCP_BEARER", std::nullopt}}, 2);
    EXPECT_EQ(alone.status, -1) << alone.err;  // still serving when stopped
    EXPECT_TRUE(alone.err.contains("serving on")) << alone.err;
}

}  // namespace
