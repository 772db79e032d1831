/*
 * Turns environment variables and start-up inputs into checked settings and the messages printed
 * at start. open_access is the token gate: it vets the bearer with bearer_acceptable, wraps any
 * refusal in refusal_text, then opens the token file with the names from offered_tools. The
 * warning helpers stand apart and return nothing when there is nothing to say. Numeric settings
 * share env_number, which falls back to a default instead of failing on bad input.
 */
#include "config.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <toolport/tool.hpp>

#include "fleet/files/paths.hpp"
#include "tasks/store.hpp"

// Checks run in order: a null pointer and bytes that are not valid UTF-8 both read as "is not
// set", white space only as "is set but empty", and then comes the former default; null is ruled
// out before the pointer is used anywhere else.
toolport::Result<void> bearer_acceptable(const char* value) {
    if (!value || !toolport::valid_utf8(value)) return toolport::unexpected(std::string("is not set"));
    if (toolport::trim(value).empty()) return toolport::unexpected(std::string("is set but empty"));
    // The pointer converts to a string_view, so the characters are compared, not the addresses.
    if (value == former_default_token)
        return toolport::unexpected(std::string("is set to the old built-in default, which is public knowledge"));
    return {};
}

// The reason reads on from the variable's name: "is set but empty" gives "refusing to start —
// VELMORA_MCP_BEARER is set but empty."
std::string refusal_text(std::string_view reason) {
    return "velmora-mcp: refusing to start — VELMORA_MCP_BEARER " + std::string(reason) +
           ".\nThis hub is reachable from outside this machine, so it will not serve with a guessable token.\n"
           "The token lives in ~/.wendle/config/toolport.env; if that file is missing or unreadable the launchd "
           "job sources nothing and lands here.\nGenerate one with:  openssl rand -hex 32\n";
}

// Length is counted in bytes: a 12-byte token yields "only 12 characters long", while a token of
// 16 bytes or more gets no warning.
std::optional<std::string> weak_token_warning(std::string_view token) {
    if (token.size() >= weak_token_length) return std::nullopt;
    return "velmora-mcp: warning: VELMORA_MCP_BEARER is only " + std::to_string(token.size()) +
           " characters long and easy to guess; use 32 or more (openssl rand -hex 32)\n";
}

std::optional<std::string> unmatchable_token_warning(std::string_view token) {
    // Bytes below 0x20 and DEL are control characters; every byte of 0x80 or above counts too, so
    // any multi-byte UTF-8 character triggers the warning.
    const auto unsendable = [](unsigned char c) { return c < 0x20 || c == 0x7f || c >= 0x80; };
    // Only a space or tab at either end counts, and white space inside the token passes. An empty
    // token is neither padded nor holds a bad byte, so it gets no warning here; when a token is
    // both padded and holds a bad byte, the padding is the one named.
    const bool padded = !token.empty() && (token.front() == ' ' || token.front() == '\t' || token.back() == ' ' ||
                                          token.back() == '\t');
    if (!padded && std::ranges::none_of(token, unsendable)) return std::nullopt;
    return std::string("velmora-mcp: warning: VELMORA_MCP_BEARER ") +
           (padded ? "begins or ends with white space" : "holds a control or non-ASCII byte") +
           ", which an HTTP header cannot carry, so no client can present this token and every request will be "
           "refused with 401; set a token of visible ASCII characters (openssl rand -hex 32)\n";
}

std::optional<std::string> exposed_address_warning(const boost::asio::ip::tcp::endpoint& address) {
    if (address.address().is_loopback()) return std::nullopt;
    return "velmora-mcp: warning: listening on " + address.address().to_string() +
           ", not on loopback: the bearer token and every answer cross the network in clear text; put a TLS "
           "terminator in front (docs/configuration.md) or listen on 127.0.0.1\n";
}

namespace {

// The whole number a variable holds when it lies in [low, high]; else the fallback.
std::int64_t env_number(const char* name, std::int64_t low, std::int64_t high, std::int64_t fallback) {
    const char* value = std::getenv(name);
    if (!value) return fallback;
    const std::string_view text(value);
    std::int64_t number = 0;
    // from_chars accepts no leading plus or space, and the whole text must be consumed, so "10s",
    // " 10", "+5" and "" all fall back, as does any number outside [low, high]:
    // VELMORA_QUEUE_SECONDS=4000 gives 10.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size() || number < low || number > high) return fallback;
    return number;
}

}  // namespace

std::chrono::seconds queue_seconds() { return std::chrono::seconds(env_number("VELMORA_QUEUE_SECONDS", 0, 3600, 10)); }

// The low bound of 1 means VELMORA_MAX_CHILDREN=0 falls back to 64 rather than allowing no
// children.
std::size_t max_children() { return static_cast<std::size_t>(env_number("VELMORA_MAX_CHILDREN", 1, 100000, 64)); }

// The per-token cap comes first and the overall cap second; the two are read independently, so a
// per-token cap above the overall one is taken as given.
toolport::TaskCaps task_caps() {
    return {static_cast<std::size_t>(env_number("VELMORA_TASKS_PER_TOKEN", 1, 100000, 16)),
            static_cast<std::size_t>(env_number("VELMORA_TASKS_MAX", 1, 1000000, 256))};
}

std::shared_ptr<toolport::TaskStore> open_task_store() { return tasks::SqliteTaskStore::open(fleet::tasks_db_path()); }

// Tool names keep the catalogue's order. Read-only names come from every row of catalogue_hints,
// so they may name tools the given catalogue does not hold.
tokens::Offered offered_tools(const std::vector<toolport::Tool>& tools) {
    tokens::Offered offered;
    for (const auto& tool : tools) offered.tools.push_back(tool.name);
    for (const auto& hints : catalogue_hints()) {
        if (hints.read_only) offered.read_only.insert(hints.name);
    }
    return offered;
}

// A null bearer means there is no master token, and the token file alone must supply one; a bearer
// that fails bearer_acceptable ends start-up before the token file is opened.
toolport::Result<std::shared_ptr<tokens::TokenAccess>> open_access(const char* bearer, const std::vector<toolport::Tool>& tools) {
    std::optional<std::string> master;
    if (bearer) {
        if (auto acceptable = bearer_acceptable(bearer); !acceptable) return toolport::unexpected(refusal_text(acceptable.error()));
        master = bearer;
    }
    // The file is opened whether or not a master token exists, so a token file that cannot be
    // opened refuses start-up even when VELMORA_MCP_BEARER is good.
    auto opened = tokens::TokenAccess::open(master, tokens::tokens_path(), offered_tools(tools), queue_seconds());
    if (!opened) return toolport::unexpected("velmora-mcp: refusing to start — " + opened.error() + "\n");
    // No bearer and an empty token file leave nothing to accept, and this is reported with the
    // same text as an unset bearer.
    if (!master && (*opened)->entries() == 0) return toolport::unexpected(refusal_text("is not set"));
    return opened;
}

toolport::Result<boost::asio::ip::tcp::endpoint> parse_addr(std::string_view text) {
    const auto invalid = toolport::unexpected(std::string("invalid socket address syntax"));
    // Splitting at the last colon keeps an IPv6 address's own colons in the host: "[::1]:9611"
    // gives host "::1" and port 9611.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return invalid;
    std::string_view host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    const bool bracketed = host.starts_with('[') && host.ends_with(']');
    if (bracketed) host = host.substr(1, host.size() - 2);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The port must be all digits and at most 65535; port 0 passes.
    if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
        return invalid;
    }
    boost::system::error_code bad;
    auto address = boost::asio::ip::make_address(std::string(host), bad);
    if (bad || address.is_v6() != bracketed) return invalid;
    return boost::asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port));
}

CatalogueSwitches switches_from_env() {
    // Only an exact match switches a feature on: "Trader", "on " and an unset variable all leave
    // it off.
    const auto is = [](const char* name, std::string_view wanted) {
        const char* value = std::getenv(name);
        return value && value == wanted;
    };
    return {is("WENDLE_TRADE_MCP_ROLE", "trader"), is("WENDLE_MCP_AGENT_SEND", "on")};
}

std::vector<std::string> allowed_origins(const char* value) {
    std::vector<std::string> origins;
    if (!value) return origins;
    const std::string_view list = value;
    // Looping while start ≤ size handles the text after the last comma, and a missing comma is
    // clamped to the end: " a , ,b" gives ["a", "b"], and an empty value gives no origins.
    for (std::size_t start = 0; start <= list.size();) {
        const auto comma = std::min(list.find(',', start), list.size());
        std::string origin = toolport::trim(list.substr(start, comma - start));
        if (!origin.empty()) origins.push_back(std::move(origin));
        start = comma + 1;
    }
    return origins;
}

const char* const instructions =
    "velmora's shared fleet surface (mirrors fernpost's hub per DATA-SHAPE.md): project_list, work_list, work_file, "
    "work_claim — same tool shapes so a client works against either machine. work_report closes the loop work_list "
    "can't: it fetches a launched goal's OUTCOME by ref — the closing agent's assessment note and evidence once met, "
    "status + who holds it while still open. vault_search + vault_read expose the shared Second Brain "
    "(~/.wendle/vault); paths are vault-relative and resolve on either hub. Claims/files sync over the federation "
    "wire. Mac-local extras: project_note/project_brief write and read a project's maintained brief; project_tree + "
    "project_files read the REAL repo (list files, then batch-fetch — current truth beats stale memory); "
    "fs_read/fs_list read files OUTSIDE the repo and research trees (scratchpads, var dirs, ad-hoc drops) and serve "
    "ONLY folders the operator pre-approved in ~/.wendle/config/fs-allow.json — nothing is declared by default, so an "
    "undeclared path is refused, read-only, every call audit-logged; research_read/research_save open the shared "
    "research area (daily digests, reconciled findings), and knowledge_search is how you FIND any of that knowledge "
    "when you cannot name it — ranked fuzzy text search over every project brief, progress log, plan and research "
    "topic, where project_brief/research_read need a slug you already know; vexa_generate makes media on this "
    "machine (prompt in → saved gallery path out); whatsapp_send/whatsapp_recent are the operator's PERSONAL "
    "WhatsApp number (paired Web session) — recipients see an ordinary message from the operator, so send only what "
    "they asked for; kinemat_* is GUI perceive+act via kinemat — perceive "
    "(check/apps/read/snapshot/screenshot/wait), act (click/type/key/press/scroll/drag/hover), one-shot chains (run), "
    "and kinemat_dom to drive+debug a REAL browser by live DOM (list/map/find/click over CDP — what a headless fetch "
    "misses); every act is gated by the operator's Secure-Enclave arm grant (first act fires Touch ID on their "
    "screen; a gate timeout means nobody approved).";
