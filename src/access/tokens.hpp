// Each agent its own key: the token file (config/tokens.json in the fleet
// home, or VELMORA_MCP_TOKENS) names tokens by the SHA-256 of their bytes and
// says, for each, which tools it may see and call and how often. The master
// token (VELMORA_MCP_BEARER) keeps every tool as the label "operator".
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <toolport/access.hpp>
#include <toolport/tool.hpp>

namespace tokens {

namespace fs = std::filesystem;
using toolport::Result;

// The families of tools a token may be given, in the order the docs list them.
inline constexpr std::string_view toolsets[] = {"ledger", "knowledge", "fs",  "schedules", "messaging",
                                                "agents", "gui",       "media", "trade"};
// The family of a tool of the catalogue; empty for a name of none.
std::string_view toolset_of(std::string_view tool);

// The label of the master token.
using toolport::operator_label;

// VELMORA_MCP_TOKENS when set and non-empty, else config/tokens.json in the fleet home.
fs::path tokens_path();

// Lowercase hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// True when the name matches the pattern, where "*" matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view name);

// What the catalogue offers: the tools that exist (the switches decided), and
// those whose readOnlyHint is true.
struct Offered {
    std::vector<std::string> tools;
    std::set<std::string, std::less<>> read_only;
};

// One entry of the token file, checked, with the tools it may use.
struct TokenEntry {
    std::string sha256;
    toolport::PrincipalPtr principal;
};

// The token file's entries; the failure names the file, the entry (its
// label, or its 1-based index) and the field. `operator_digest` is the
// master token's digest (empty without one): no entry may take it.
Result<std::vector<TokenEntry>> parse_tokens(std::string_view text, const fs::path& file, const Offered& offered,
                                             std::string_view operator_digest, std::chrono::seconds queue_wait);

// Reads and checks the file as parse_tokens does, refusing a mode that lets
// its group or others read or write it. A missing file holds no entries.
Result<std::vector<TokenEntry>> read_tokens(const fs::path& file, const Offered& offered,
                                            std::string_view operator_digest, std::chrono::seconds queue_wait);

// SIGHUP reads the token file again at once (and never stops the server).
void reload_on_hangup();

// The tokens the server accepts: the master token, when set, and the token
// file's entries. The file is read again when it changes (looked at every
// second, and at once on reload()); a file that becomes unusable keeps the
// last good entries and says so on standard error.
class TokenAccess final : public toolport::Access {
public:
    // Fails with the start-up refusal when the file is unusable.
    static Result<std::shared_ptr<TokenAccess>> open(std::optional<std::string> master, fs::path file,
                                                     Offered offered, std::chrono::seconds queue_wait);
    ~TokenAccess() override;

    std::optional<toolport::PrincipalPtr> find(std::optional<std::string_view> authorization) const override;
    toolport::expected<toolport::PrincipalPtr, std::string> narrowed(toolport::PrincipalPtr principal,
                                                                     const toolport::Narrowing& narrowing) const override;

    // How many file entries are in force.
    std::size_t entries() const;
    // Reads the file again now (SIGHUP).
    void reload();
    // Looks at the file every second in a thread of its own.
    void watch();

private:
    struct Table;
    TokenAccess(std::optional<std::string> master, fs::path file, Offered offered, std::chrono::seconds queue_wait);
    std::shared_ptr<const Table> table() const;
    void poll_until_stopped(std::stop_token stop);

    std::optional<std::string> master_;
    std::string master_digest_;
    fs::path file_;
    Offered offered_;
    std::chrono::seconds queue_wait_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Table> table_;
    std::string seen_;  // what the file looked like when last read
    std::atomic<bool> reload_asked_{false};
    std::jthread watcher_;
};

}  // namespace tokens
