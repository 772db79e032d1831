/*
 * Maps bearer tokens to principals, each limited to a set of tools. A JSON tokens file lists, per
 * label, the SHA-256 of a token with optional toolset, allow and deny globs, read-only flag, rate
 * and concurrency; `parse_tokens` checks every entry and refuses the whole file at its first
 * fault. `TokenAccess` keeps an optional master token and a digest table that is swapped under a
 * mutex, and `find` tries the master, then the digest. A watcher thread rereads the file when its
 * stat state changes, on `reload()` or on SIGHUP, and keeps the old table when the new file is
 * refused. `narrowed` shrinks a principal further from per-request header values.
 */
#include "access/tokens.hpp"

#include <openssl/crypto.h>
#include <signal.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <unordered_map>

#include "fleet/files/paths.hpp"

namespace tokens {

using toolport::json;
using toolport::Principal;
using toolport::PrincipalPtr;

// The first matching rule wins, so "project_list" is ledger even though other project_ names are
// knowledge; a name no rule places gets "".
std::string_view toolset_of(std::string_view tool) {
    const auto either = [tool](std::initializer_list<std::string_view> names) {
        return std::ranges::find(names, tool) != names.end();
    };
    if (tool == "project_list" || tool.starts_with("work_")) return "ledger";
    if (tool.starts_with("vault_") || tool.starts_with("research_") || tool.starts_with("brainstorm_") ||
        either({"project_note", "project_brief", "project_tree", "project_files", "knowledge_search"})) {
        return "knowledge";
    }
    if (tool.starts_with("fs_")) return "fs";
    if (tool.starts_with("cron_")) return "schedules";
    if (either({"fleet_msg", "fleet_inbox"})) return "messaging";
    for (std::string_view channel : {"whatsapp", "telegram", "dingtalk", "lark", "wecom"}) {
        // The channel must be followed by exactly "_send" or "_recent": "telegram_recent" is
        // messaging, "telegram_sendx" falls through.
        if (tool.starts_with(channel) && (tool.substr(channel.size()) == "_send" || tool.substr(channel.size()) == "_recent")) {
            return "messaging";
        }
    }
    if (tool == "sessions" || tool.starts_with("agent_")) return "agents";
    if (tool.starts_with("kinemat_")) return "gui";
    if (tool == "vexa_generate" || tool.starts_with("qwencloud_") || tool.starts_with("lumafin_")) return "media";
    if (tool.starts_with("trade_")) return "trade";
    return "";
}

fs::path tokens_path() {
    // The variable wins only when set and non-empty; an empty value falls back to the fleet home's
    // config folder.
    if (const char* value = std::getenv("VELMORA_MCP_TOKENS"); value && *value) return value;
    return fleet::fleet_home() / "config" / "tokens.json";
}

// Lowercase hex, high nibble first: SHA-256's 32 bytes give 64 characters, the exact form
// `valid_digest` demands of the file, so file digests and computed ones compare as plain strings.
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

// Only '*' is special and it matches any run, including none; matching is case-sensitive. On a
// mismatch after a star, the star takes one more name character and matching resumes. For example
// "a*c" on "abc": 'a' matches, '*' is noted, 'c' fails on 'b', the star absorbs 'b', then 'c'
// matches and the pattern is used up.
bool glob_match(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

namespace {

bool known_toolset(std::string_view name) { return std::ranges::find(toolsets, name) != std::end(toolsets); }

// Comma-separated, in the order of `toolsets`, for refusal messages.
std::string known_toolsets() {
    std::string text;
    for (auto name : toolsets) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// Only a label passing this is echoed into messages by `entry_name`; others are named by index.
bool valid_label(const std::string& label) {
    return !label.empty() && label.size() <= 32 && std::ranges::all_of(label, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Uppercase hex is refused, matching the lowercase output of `sha256_hex`.
bool valid_digest(const std::string& digest) {
    return digest.size() == 64 &&
           std::ranges::all_of(digest, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The checks of one entry, each failing with "<field>: <problem>".
struct EntryReader {
    const json& entry;

    // An absent field gives an empty list, not an error; callers tell absence apart with
    // `contains`. One non-string item refuses the whole field.
    Result<std::vector<std::string>> names(const char* field) const {
        std::vector<std::string> list;
        const auto it = entry.find(field);
        if (it == entry.end()) return list;
        if (!it->is_array()) return toolport::unexpected(std::string(field) + ": must be an array of strings");
        for (const auto& item : *it) {
            if (!item.is_string()) return toolport::unexpected(std::string(field) + ": must be an array of strings");
            list.push_back(item.get<std::string>());
        }
        return list;
    }

    // Absent gives no rate. Burst defaults to max(1, per_minute): per_minute 0.5 gives burst 1,
    // per_minute 30 gives burst 30; a given burst must be a whole number of at least 1.
    Result<std::optional<toolport::CallLimits::Rate>> rate() const {
        const auto it = entry.find("rate");
        if (it == entry.end()) return std::nullopt;
        const auto refused = [](std::string problem) { return toolport::unexpected("rate: " + problem); };
        if (!it->is_object()) return refused("must be an object {\"per_minute\": N, \"burst\": B}");
        for (const auto& [key, value] : it->items()) {
            if (key != "per_minute" && key != "burst") return refused("unknown field '" + key + "'");
        }
        const auto per_minute = it->find("per_minute");
        if (per_minute == it->end() || !per_minute->is_number() || per_minute->get<double>() <= 0) {
            return refused("per_minute must be a number above 0");
        }
        double burst = std::max(1.0, per_minute->get<double>());
        if (const auto given = it->find("burst"); given != it->end()) {
            if (!given->is_number_integer() || given->get<std::int64_t>() < 1) return refused("burst must be a whole number of at least 1");
            burst = static_cast<double>(given->get<std::int64_t>());
        }
        return toolport::CallLimits::Rate{per_minute->get<double>(), burst};
    }

    // Absent gives no cap; present must be a whole number of at least 1.
    Result<std::optional<std::size_t>> concurrency() const {
        const auto it = entry.find("concurrency");
        if (it == entry.end()) return std::nullopt;
        if (!it->is_number_integer() || it->get<std::int64_t>() < 1) {
            return toolport::unexpected(std::string("concurrency: must be a whole number of at least 1"));
        }
        return static_cast<std::size_t>(it->get<std::int64_t>());
    }
};

// Any key outside these refuses the entry.
constexpr std::string_view entry_fields[] = {"label", "sha256", "toolsets", "allow", "deny",
                                             "read_only", "rate", "concurrency"};

// The tools an entry may use, of those the catalogue offers.
std::set<std::string, std::less<>> tools_of(const Offered& offered, const std::optional<std::vector<std::string>>& sets,
                                            const std::optional<std::vector<std::string>>& allow,
                                            const std::vector<std::string>& deny, bool read_only) {
    // Each offered tool must pass, in turn, the named toolsets and the allow globs (each only when
    // given), the deny globs and, when read-only, the catalogue's read-only set. A given but empty
    // toolsets or allow list admits nothing; e.g. toolsets ["fs"] with deny ["fs_write*"] keeps
    // the fs_ tools not matching fs_write*.
    std::set<std::string, std::less<>> tools;
    const auto matches = [](const std::vector<std::string>& patterns, const std::string& tool) {
        return std::ranges::any_of(patterns, [&tool](const std::string& p) { return glob_match(p, tool); });
    };
    for (const auto& tool : offered.tools) {
        if (sets && std::ranges::find(*sets, toolset_of(tool)) == sets->end()) continue;
        if (allow && !matches(*allow, tool)) continue;
        if (matches(deny, tool)) continue;
        if (read_only && !offered.read_only.contains(tool)) continue;
        tools.insert(tool);
    }
    return tools;
}

// One entry, checked; the failure is "<field>: <problem>".
Result<TokenEntry> read_entry(const json& entry, const Offered& offered, std::chrono::seconds queue_wait) {
    for (const auto& [key, value] : entry.items()) {
        if (std::ranges::find(entry_fields, key) == std::end(entry_fields)) {
            return toolport::unexpected("unknown field '" + key + "'");
        }
    }
    const EntryReader in{entry};
    // A missing or non-string sha256 becomes "", which `valid_digest` refuses.
    const std::string digest = entry.value("sha256", json()).is_string() ? entry["sha256"].get<std::string>() : "";
    if (!valid_digest(digest)) {
        return toolport::unexpected(std::string("sha256: must be the token's SHA-256 as 64 lowercase hex characters"));
    }
    auto sets = in.names("toolsets");
    if (!sets) return toolport::unexpected(sets.error());
    for (const auto& name : *sets) {
        if (!known_toolset(name)) {
            return toolport::unexpected("toolsets: unknown toolset '" + name + "' (the toolsets are " + known_toolsets() + ")");
        }
    }
    auto allow = in.names("allow");
    if (!allow) return toolport::unexpected(allow.error());
    auto deny = in.names("deny");
    if (!deny) return toolport::unexpected(deny.error());
    const auto read_only = entry.find("read_only");
    if (read_only != entry.end() && !read_only->is_boolean()) {
        return toolport::unexpected(std::string("read_only: must be true or false"));
    }
    auto rate = in.rate();
    if (!rate) return toolport::unexpected(rate.error());
    auto concurrency = in.concurrency();
    if (!concurrency) return toolport::unexpected(concurrency.error());

    auto principal = std::make_shared<Principal>();
    // Relies on `parse_tokens` having checked the label before calling here.
    principal->label = entry["label"].get<std::string>();
    const auto named = [&entry](const char* field) { return entry.contains(field); };
    // Absent fields pass nullopt (no restriction), while present ones pass their lists, so
    // "toolsets": [] yields a principal with no tools.
    principal->tools = tools_of(offered, named("toolsets") ? std::optional(*sets) : std::nullopt,
                                named("allow") ? std::optional(*allow) : std::nullopt, *deny,
                                read_only != entry.end() && read_only->get<bool>());
    // Limits are made only when rate or concurrency is given.
    if (*rate || *concurrency) principal->limits = std::make_shared<toolport::CallLimits>(*rate, *concurrency, queue_wait);
    return TokenEntry{digest, std::move(principal)};
}

// How an entry is named in a refusal: its label, or its 1-based index when
// the label is missing or bad.
std::string entry_name(const json& entry, std::size_t index) {
    // Works on non-objects too, so even an entry that is not an object is named, as "entry 3" for
    // the third.
    const auto label = entry.is_object() ? entry.find("label") : entry.end();
    if (label != entry.end() && label->is_string() && valid_label(label->get<std::string>())) {
        return "entry '" + label->get<std::string>() + "'";
    }
    return "entry " + std::to_string(index + 1);
}

}  // namespace

Result<std::vector<TokenEntry>> parse_tokens(std::string_view text, const fs::path& file, const Offered& offered,
                                             std::string_view operator_digest, std::chrono::seconds queue_wait) {
    const std::string where = file.string() + ": ";
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) return toolport::unexpected(where + "not valid JSON");
    // The top level must be an object whose only member is a "tokens" array.
    if (!document.is_object() || !document.contains("tokens") || !document["tokens"].is_array()) {
        return toolport::unexpected(where + "must be an object {\"tokens\": [...]}");
    }
    for (const auto& [key, value] : document.items()) {
        if (key != "tokens") return toolport::unexpected(where + "unknown field '" + key + "'");
    }
    std::vector<TokenEntry> entries;
    std::set<std::string> labels, digests;
    const json& list = document["tokens"];
    // The first bad entry refuses the whole file: no partial list is returned.
    for (std::size_t n = 0; n < list.size(); ++n) {
        const json& entry = list[n];
        const std::string name = where + entry_name(entry, n) + ": ";
        if (!entry.is_object()) return toolport::unexpected(name + "must be an object");
        const auto label = entry.find("label");
        if (label == entry.end() || !label->is_string() || !valid_label(label->get<std::string>())) {
            return toolport::unexpected(name + "label: required, 1 to 32 of a-z, 0-9, '_' and '-'");
        }
        // The master token's label cannot be taken by a file entry.
        if (label->get<std::string>() == operator_label) {
            return toolport::unexpected(name + "label: 'operator' is the master token's (VELMORA_MCP_BEARER)");
        }
        // Labels are checked unique before the rest of the entry is read.
        if (!labels.insert(label->get<std::string>()).second) return toolport::unexpected(name + "label: used twice");
        auto read = read_entry(entry, offered, queue_wait);
        if (!read) return toolport::unexpected(name + read.error());
        if (read->sha256 == operator_digest) {
            return toolport::unexpected(name + "sha256: is the digest of VELMORA_MCP_BEARER, the master token");
        }
        // Duplicate digests are refused, so the table's `emplace` never drops an entry.
        if (!digests.insert(read->sha256).second) return toolport::unexpected(name + "sha256: used twice");
        entries.push_back(std::move(*read));
    }
    return entries;
}

// Any stat failure, a missing file among them, gives an empty list. Any group or other permission
// bit refuses the file: mode 0640 is refused, 0600 accepted.
Result<std::vector<TokenEntry>> read_tokens(const fs::path& file, const Offered& offered,
                                            std::string_view operator_digest, std::chrono::seconds queue_wait) {
    struct stat meta {};
    if (::stat(file.c_str(), &meta) != 0) return std::vector<TokenEntry>{};
    if ((meta.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return toolport::unexpected(file.string() + ": its mode lets its group or others read or write it; "
                                                    "chmod 600 it");
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) return toolport::unexpected(file.string() + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_tokens(text.str(), file, offered, operator_digest, queue_wait);
}

// ---------------------------------------------------------------- the table

struct TokenAccess::Table {
    // Digest to principal; once published it is not changed, and readers keep their copy of the
    // pointer.
    std::unordered_map<std::string, PrincipalPtr> by_digest;
};

namespace {

// What the file looks like: enough to see that it changed.
std::string file_state(const fs::path& file) {
    // Inode, size, nanosecond mtime and mode: replacing the file by rename or fixing its mode with
    // chmod both change this and trigger a reread.
    struct stat meta {};
    if (::stat(file.c_str(), &meta) != 0) return "absent";
    return std::to_string(meta.st_ino) + ":" + std::to_string(meta.st_size) + ":" +
           std::to_string(meta.st_mtim.tv_sec) + "." + std::to_string(meta.st_mtim.tv_nsec) + ":" +
           std::to_string(meta.st_mode);
}

}  // namespace

// The master's digest is computed once, and the table starts empty so the object is usable before
// any read.
TokenAccess::TokenAccess(std::optional<std::string> master, fs::path file, Offered offered,
                         std::chrono::seconds queue_wait)
    : master_(std::move(master)),
      master_digest_(master_ ? sha256_hex(*master_) : ""),
      file_(std::move(file)),
      offered_(std::move(offered)),
      queue_wait_(queue_wait),
      table_(std::make_shared<Table>()) {}

TokenAccess::~TokenAccess() = default;

Result<std::shared_ptr<TokenAccess>> TokenAccess::open(std::optional<std::string> master, fs::path file,
                                                       Offered offered, std::chrono::seconds queue_wait) {
    std::shared_ptr<TokenAccess> access(new TokenAccess(std::move(master), std::move(file), std::move(offered), queue_wait));
    // Recorded before reading, so a file changed during the read differs from `seen_` and is
    // reread at the next poll.
    access->seen_ = file_state(access->file_);
    auto entries = read_tokens(access->file_, access->offered_, access->master_digest_, queue_wait);
    // At open a refused file is an error, unlike a reload, which keeps the old table.
    if (!entries) return toolport::unexpected(entries.error());
    auto table = std::make_shared<Table>();
    for (auto& entry : *entries) table->by_digest.emplace(entry.sha256, std::move(entry.principal));
    access->table_ = std::move(table);
    return access;
}

// The pointer is copied under the lock; a caller keeps a consistent table even if the watcher
// swaps in a new one afterwards.
std::shared_ptr<const TokenAccess::Table> TokenAccess::table() const {
    std::lock_guard lock(mutex_);
    return table_;
}

std::size_t TokenAccess::entries() const { return table()->by_digest.size(); }

// nullopt means refused, while an empty `PrincipalPtr` means the master token. The prefix "Bearer
// " is matched case-sensitively, and a header failing `header_safe` is refused before any
// comparison.
std::optional<PrincipalPtr> TokenAccess::find(std::optional<std::string_view> authorization) const {
    static constexpr std::string_view prefix = "Bearer ";
    if (!authorization || !toolport::header_safe(*authorization) || !authorization->starts_with(prefix)) {
        return std::nullopt;
    }
    const std::string_view token = authorization->substr(prefix.size());
    if (master_ && toolport::constant_time_eq(token, *master_)) return PrincipalPtr();
    const auto current = table();
    // With no file entries there is nothing to hash or look up.
    if (current->by_digest.empty()) return std::nullopt;
    // The digest is looked up, then compared in constant time: its bytes say
    // nothing of the token's.
    const std::string digest = sha256_hex(token);
    const auto found = current->by_digest.find(digest);
    if (found == current->by_digest.end() || CRYPTO_memcmp(found->first.data(), digest.data(), digest.size()) != 0) {
        return std::nullopt;
    }
    return found->second;
}

// A comma list from the toolsets header is trimmed and its empty pieces skipped: " fs, ,ledger"
// gives {fs, ledger}, but a header of only commas gives an empty set and so no tools. An unknown
// name refuses the request.
toolport::expected<PrincipalPtr, std::string> TokenAccess::narrowed(PrincipalPtr principal,
                                                                   const toolport::Narrowing& narrowing) const {
    std::optional<std::vector<std::string>> sets;
    if (narrowing.toolsets) {
        sets.emplace();
        std::string_view rest = *narrowing.toolsets;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string name = toolport::trim(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (name.empty()) continue;
            if (!known_toolset(name)) {
                return toolport::unexpected("unknown toolset '" + name + "' in X-Velmora-Toolsets (the toolsets are " +
                                            known_toolsets() + ")");
            }
            sets->push_back(name);
        }
    }
    bool read_only = false;
    if (narrowing.read_only) {
        const std::string value = toolport::trim(*narrowing.read_only);
        // After trimming, only "1", "0", "true" and "false" are accepted.
        if (value != "1" && value != "0" && value != "true" && value != "false") {
            return toolport::unexpected("X-Velmora-Read-Only must be 1 or 0, not '" + value + "'");
        }
        read_only = value == "1" || value == "true";
    }
    // With nothing to narrow the principal is returned as it is, the master's empty pointer
    // included.
    if (!sets && !read_only) return principal;
    // The master becomes a principal labelled as the operator with no tool set of its own.
    auto narrower = std::make_shared<Principal>(principal ? *principal : Principal{std::string(operator_label), {}, {}});
    auto tools = tools_of(offered_, sets, std::nullopt, {}, read_only);
    // Narrowing only shrinks: the result is the offered tools meeting the header, intersected with
    // the principal's tools when it has a set.
    if (narrower->tools) std::erase_if(tools, [&](const std::string& tool) { return !narrower->tools->contains(tool); });
    narrower->tools = std::move(tools);
    return PrincipalPtr(std::move(narrower));
}

namespace {

// Shared by the whole process; the signal handler only stores into it.
std::atomic<bool> hangup{false};

extern "C" void on_hangup(int) { hangup = true; }

}  // namespace

// SA_RESTART lets system calls interrupted by SIGHUP resume; the handler only sets the flag, which
// the watcher consumes.
void reload_on_hangup() {
    struct sigaction action {};
    action.sa_handler = on_hangup;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, nullptr);
}

// Only sets a flag; the watcher rereads within about 100 ms.
void TokenAccess::reload() { reload_asked_ = true; }

void TokenAccess::watch() {
    // The jthread's stop request ends the loop within one 100 ms sleep.
    watcher_ = std::jthread([this](std::stop_token stop) { poll_until_stopped(stop); });
}

void TokenAccess::poll_until_stopped(std::stop_token stop) {
    using namespace std::chrono_literals;
    // Wakes every 100 ms, but stats the file only every tenth tick, about once a second, unless a
    // reload was asked.
    for (int tick = 0; !stop.stop_requested(); ++tick) {
        std::this_thread::sleep_for(100ms);
        // Bitwise | so both flags are cleared; || would skip the second exchange whenever the
        // first was set.
        const bool asked = reload_asked_.exchange(false) | hangup.exchange(false);
        if (!asked && tick % 10 != 0) continue;
        const std::string state = file_state(file_);
        // An asked reload rereads even an unchanged file.
        if (!asked && state == seen_) continue;
        // Updated before reading, so a refused file is not reread each second until it changes
        // again.
        seen_ = state;
        auto entries = read_tokens(file_, offered_, master_digest_, queue_wait_);
        if (!entries) {
            // The old table stays in use; the count printed is the one `find` still uses.
            std::cerr << "velmora-mcp: " << entries.error() << "; keeping the " << this->entries()
                      << " token(s) read before\n"
                      << std::flush;
            continue;
        }
        auto table = std::make_shared<Table>();
        for (auto& entry : *entries) table->by_digest.emplace(entry.sha256, std::move(entry.principal));
        std::cerr << "velmora-mcp: read " << table->by_digest.size() << " token(s) from " << file_.string() << "\n"
                  << std::flush;
        // The table is built outside the lock, so readers are held up only for the pointer swap.
        std::lock_guard lock(mutex_);
        table_ = std::move(table);
    }
}

}  // namespace tokens
