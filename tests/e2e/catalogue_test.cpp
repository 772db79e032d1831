// The whole catalogue as "tools/list" gives it, under each of the two
// switches: 77 tools by default, 81 with the trader role, 78 with agent_send
// on, 82 with both, always in the one fixed order. The names and their order
// come from e2e/catalogue_names.hpp; the counts follow from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/catalogue_names.hpp"
#include "e2e/fixture.hpp"
#include "e2e/stub_helpers.hpp"

using e2e::json;

namespace {

using e2e::Names;

TEST(Catalogue, CountsAndOrderUnderEachSwitch) {
    struct Case {
        const char* role;        // WENDLE_TRADE_MCP_ROLE, or null for unset
        const char* agent_send;  // WENDLE_MCP_AGENT_SEND, or null for unset
    };
    const Case cases[] = {{nullptr, nullptr}, {"trader", nullptr}, {nullptr, "on"}, {"trader", "on"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("role=") + (c.role ? c.role : "(unset)") +
                     " agent_send=" + (c.agent_send ? c.agent_send : "(unset)"));
        e2e::Server::Options options;
        options.env["WENDLE_TRADE_MCP_ROLE"] = c.role ? std::optional<std::string>(c.role) : std::nullopt;
        options.env["WENDLE_MCP_AGENT_SEND"] = c.agent_send ? std::optional<std::string>(c.agent_send) : std::nullopt;
        e2e::Server server(options);
        const Names want = e2e::catalogue_names(c.role != nullptr, c.agent_send != nullptr);
        const Names got = e2e::tool_names(server);
        for (const auto& name : want)
            EXPECT_TRUE(std::ranges::find(got, name) != got.end()) << "missing: " << name;
        EXPECT_EQ(got, want);
    }
}

}  // namespace
