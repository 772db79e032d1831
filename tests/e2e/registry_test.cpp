// server.json, the entry of the MCP registry: the rules of the registry's
// format (schema 2025-09-29) that the file must meet, and that it names the
// version the server reports and the address it serves on by default.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "config.hpp"
#include "e2e/fixture.hpp"

using e2e::json;

namespace {

// Each test reads server.json from the source tree at run time through the VELMORA_SOURCE_DIR
// path, so the checks apply to the file as it stands, not to a copy made at build time.
json registry_entry() {
    std::ifstream in(VELMORA_SOURCE_DIR "/server.json");
    return json::parse(in);
}

}  // namespace

TEST(Registry, EntryFollowsTheFormat) {
    const json entry = registry_entry();
    EXPECT_EQ(entry["$schema"], "https://static.modelcontextprotocol.io/schemas/2025-09-29/server.schema.json");
    const std::string name = entry["name"];
    // The name must be exactly one slash between two segments. The part before it allows letters,
    // digits, dots and dashes. The part after it also allows underscores but no further slash, so
    // a name such as "a/b/c" fails.
    EXPECT_TRUE(std::regex_match(name, std::regex("^[a-zA-Z0-9.-]+/[a-zA-Z0-9._-]+$"))) << name;
    const std::string description = entry["description"];
    EXPECT_GE(description.size(), 1u);
    // size() counts bytes, not characters, so a description with multi-byte characters reaches the
    // 100 limit sooner than its visible length suggests.
    EXPECT_LE(description.size(), 100u);
    ASSERT_TRUE(entry["version"].is_string());

    // Exactly one remote and one header are required, and these ASSERTs stop the test before the
    // [0] lookups below could read past an empty array.
    ASSERT_EQ(entry["remotes"].size(), 1u);
    const json& remote = entry["remotes"][0];
    EXPECT_EQ(remote["type"], "streamable-http");
    ASSERT_EQ(remote["headers"].size(), 1u);
    const json& header = remote["headers"][0];
    EXPECT_EQ(header["name"], "Authorization");
    EXPECT_EQ(header["value"], "Bearer {token}");
    EXPECT_EQ(header["isRequired"], true);
    EXPECT_EQ(header["isSecret"], true);
    EXPECT_TRUE(header["description"].is_string());
    // This variable fills the {token} placeholder in the header value above, and it must carry the
    // same required and secret flags as the header.
    const json& token = header["variables"]["token"];
    EXPECT_EQ(token["isRequired"], true);
    EXPECT_EQ(token["isSecret"], true);
    EXPECT_TRUE(token["description"].is_string());
}

TEST(Registry, EntryNamesTheServersVersionAndDefaultAddress) {
    const json entry = registry_entry();
    e2e::Server server;
    // The version is taken from a live initialize handshake rather than from a constant, so
    // server.json and the built binary cannot disagree unnoticed.
    const json init = server.rpc("initialize", {{"protocolVersion", "2025-06-18"},
                                                {"capabilities", json::object()},
                                                {"clientInfo", {{"name", "registry-test"}, {"version", "1"}}}});
    EXPECT_EQ(entry["version"], init["result"]["serverInfo"]["version"]);
    EXPECT_EQ(entry["remotes"][0]["url"], "http://" + std::string(default_addr) + "/mcp");
}
