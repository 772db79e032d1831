// wendle ledger init and wendle vault index: the two jobs of the companion
// that a self-contained install needs, done with the server's own code for
// where the files are and what they hold.
#include "common/args.hpp"
#include "common/node.hpp"
#include "fleet/files/paths.hpp"
#include "knowledge/vault.hpp"
#include "knowledge/vault_index.hpp"
#include "ledger/companion_schema.hpp"
#include "ledger/store.hpp"
#include "wendle/commands.hpp"

namespace standin::wendle {

namespace {

// Creates the folder and its parents; an empty path is nothing to do, and a folder that already
// exists is not an error.
Result<void> make_dir(const fs::path& dir) {
    std::error_code error;
    if (!dir.empty()) fs::create_directories(dir, error);
    if (error) return toolport::unexpected("cannot create " + dir.string() + ": " + error.message());
    return {};
}

// Records this node's name as the ledger's node id, unless one is there.
Result<void> record_node(sqlite::Connection& db, const std::string& node) {
    auto insert = db.prepare("INSERT OR IGNORE INTO federation_identity (k, v) VALUES ('node_id', ?1)");
    if (!insert) return toolport::unexpected(insert.error());
    // A failed bind is returned as it is and the statement never runs.
    if (auto bound = insert->bind_text(1, node); !bound) return bound;
    return insert->run();
}

Reply ledger_init(const Context& context, Argv args) {
    constexpr std::string_view command = "wendle ledger init";
    // Any argument at all is refused, so a mistyped option cannot pass silently.
    if (!args.empty()) return usage_error(command, "takes no arguments");
    // The fleet home first: without it the server would look for the ledger
    // elsewhere (~/.claude/velmora-cache/history.db).
    if (auto made = make_dir(context.home); !made) return fail(std::string(command) + ": " + made.error());
    // The ledger's parent folder is made next, so that open_at finds a place for the file.
    const fs::path path = fleet::ledger_path();
    if (auto made = make_dir(path.parent_path()); !made) return fail(std::string(command) + ": " + made.error());
    // Open, create the companion tables, record the node: each step runs only after the previous
    // succeeded, and each failure names the ledger path.
    auto db = ledger::open_at(path.string());
    if (!db) return fail(std::string(command) + ": " + path.string() + ": " + db.error());
    if (auto created = ledger::create_companion_tables(*db); !created) {
        return fail(std::string(command) + ": " + path.string() + ": " + created.error());
    }
    if (auto recorded = record_node(*db, node_name()); !recorded) {
        return fail(std::string(command) + ": " + path.string() + ": " + recorded.error());
    }
    // The node shown is read back from the ledger through this_node, not taken from node_name().
    return ok("ledger ready: " + path.string() +
              " (project_goals, project_todos, sessions, federation_identity; node '" + ledger::this_node(*db) + "')");
}

Reply vault_index(const Context&, Argv args) {
    constexpr std::string_view command = "wendle vault index";
    if (!args.empty()) return usage_error(command, "takes no arguments");
    const fs::path root = knowledge::vault_root();
    std::error_code error;
    // A missing vault folder, or one that cannot be checked, fails with a hint on where notes go.
    if (!fs::is_directory(root, error)) {
        return fail(std::string(command) + ": no vault folder at " + root.string() +
                    " — put markdown notes there, or set WENDLE_VAULT");
    }
    const fs::path index = knowledge::vault_index_path();
    // The index file's parent folder must exist before build_vault_index writes into it.
    if (auto made = make_dir(index.parent_path()); !made) return fail(std::string(command) + ": " + made.error());
    // The vault root is passed in canonical form, and the count returned is the number of notes
    // indexed.
    auto count = knowledge::build_vault_index(fs::canonical(root, error), index.string());
    if (!count) return fail(std::string(command) + ": " + count.error());
    return ok("indexed " + std::to_string(*count) + " notes from " + root.string() + " into " + index.string());
}

}  // namespace

Reply ledger(const Context& context, Argv args) {
    // init is the only subcommand here; the table is static, built once and reused.
    static const Subcommand table[] = {{"init", ledger_init}};
    return dispatch(context, args, "wendle ledger", table);
}

Reply vault(const Context& context, Argv args) {
    // index is the only subcommand; dispatch is given the table and the group name for its
    // messages.
    static const Subcommand table[] = {{"index", vault_index}};
    return dispatch(context, args, "wendle vault", table);
}

}  // namespace standin::wendle
