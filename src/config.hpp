// Start-up configuration read from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include <toolport/task_store.hpp>
#include <toolport/tool.hpp>

#include "access/tokens.hpp"
#include "catalogue.hpp"

inline constexpr std::string_view default_addr = "127.0.0.1:9611";
// The token the server once shipped with; it is public knowledge now.
inline constexpr std::string_view former_default_token = "velmora-dev-token";
// Tokens shorter than this are accepted (callers may rely on them) but warned of.
inline constexpr std::size_t weak_token_length = 16;

// Whether the bearer token is acceptable; the failure is the reason it is refused.
toolport::Result<void> bearer_acceptable(const char* value);
std::string refusal_text(std::string_view reason);
// The start-up warning for an accepted but short token, or none.
std::optional<std::string> weak_token_warning(std::string_view token);

// The start-up warning for a token that no client can present (white space
// at either end, a control byte or a non-ASCII byte: HTTP header values
// lose or refuse them), or none.
std::optional<std::string> unmatchable_token_warning(std::string_view token);

// The start-up warning for a listen address other than loopback: the token
// would cross the network in clear text. None for loopback.
std::optional<std::string> exposed_address_warning(const boost::asio::ip::tcp::endpoint& address);

// How long a tool call waits for a place under its token's concurrency:
// VELMORA_QUEUE_SECONDS (whole seconds, 0 to 3600), else 10.
std::chrono::seconds queue_seconds();

// The most children the server runs at once: VELMORA_MAX_CHILDREN (1 to
// 100000), else 64.
std::size_t max_children();

// What the catalogue offers a token file: the tools that exist, and those
// whose readOnlyHint is true.
tokens::Offered offered_tools(const std::vector<toolport::Tool>& tools);

// The tokens the server accepts (VELMORA_MCP_BEARER, when set, and the token
// file), or the whole start-up refusal text (exit 78): a bearer that is
// refused, an unusable token file, or no token at all.
toolport::Result<std::shared_ptr<tokens::TokenAccess>> open_access(const char* bearer, const std::vector<toolport::Tool>& tools);

// An IP literal and a port ("127.0.0.1:9611", "[::1]:9611"); no host names.
// The failure is "invalid socket address syntax".
toolport::Result<boost::asio::ip::tcp::endpoint> parse_addr(std::string_view text);

// The caps on working tasks: VELMORA_TASKS_PER_TOKEN (1 to 100000, else 16)
// for each token's, VELMORA_TASKS_MAX (1 to 1000000, else 256) for all.
toolport::TaskCaps task_caps();

// The task store at tasks_db_path(). One that cannot be used is said on
// standard error; long calls then answer directly.
std::shared_ptr<toolport::TaskStore> open_task_store();

CatalogueSwitches switches_from_env();

// The origins VELMORA_MCP_ALLOWED_ORIGINS adds to the loopback ones: exact
// origins separated by commas, blanks around them ignored.
std::vector<std::string> allowed_origins(const char* value);

extern const char* const instructions;
