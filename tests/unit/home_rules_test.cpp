// Where each of the server's files is looked for when WENDLE_HOME points away
// from the home directory: most follow the fleet home, a few stay under the
// home directory whatever WENDLE_HOME says. Each row pins one such rule.
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "fleet/files/paths.hpp"
#include "fs/audit.hpp"
#include "fs/policy.hpp"
#include "knowledge/vault.hpp"
#include "ledger/companion_schema.hpp"
#include "ledger/projects.hpp"
#include "ledger/store.hpp"
#include "unit/fleet/support.hpp"

namespace {

using testing_support::EnvVar;
using testing_support::ScratchDir;
namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(HomeRules, EachFileFollowsItsOwnRoot) {
    ScratchDir scratch;
    const fs::path home = scratch.path() / "home", fleet = scratch.path() / "elsewhere" / "fleet";
    fs::create_directories(home / ".wendle");
    fs::create_directories(fleet);
    write_file(home / ".local/bin/wendle", "#!/bin/sh\n");
    fs::permissions(home / ".local/bin/wendle", fs::perms::owner_all);
    EnvVar home_var("HOME", home.string()), fleet_var("WENDLE_HOME", fleet.string());
    EnvVar ledger("WENDLE_LEDGER", std::nullopt), vault("WENDLE_VAULT", std::nullopt);
    EnvVar allow("WENDLE_FS_ALLOW", std::nullopt), audit("WENDLE_FS_AUDIT_LOG", std::nullopt);

    struct Case {
        const char* what;
        std::function<fs::path()> found;
        fs::path expected;
    };
    const Case cases[] = {
        {"the ledger", [] { return fs::path(fleet::ledger_path()); }, fleet / "ledger.db"},
        {"the vault", knowledge::vault_root, fleet / "vault"},
        {"the vault index: the home directory", knowledge::vault_index_path,
         home / ".claude/velmora-cache/vault-index.db"},
        {"the allowlist", fleet::fs_allowlist_path, fleet / "config/fs-allow.json"},
        {"the audit log", fleet::fs_audit_log_path, fleet / "var/fs-audit.log"},
        {"the token file", fleet::token_file, fleet / "config/toolport.env"},
        {"the companion: the home directory", [] { return fs::path(fleet::local_bin("wendle")); },
         home / ".local/bin/wendle"},
        {"a tilde: the home directory", [] { return fs::path(fleet::expand_tilde("~/notes")); }, home / "notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.found(), c.expected);
    }
}

// A project's brief is read under the home directory's .wendle, never under
// WENDLE_HOME, so a key briefed there is found with the fleet home moved.
TEST(HomeRules, ProjectBriefIsReadUnderTheHomeDirectory) {
    ScratchDir scratch;
    const fs::path home = scratch.path() / "home", fleet = scratch.path() / "elsewhere" / "fleet";
    write_file(home / ".wendle/projects/briefed/overview.md", "# Briefed\n**Key:** `-from-home`\n");
    write_file(fleet / "projects/briefed/overview.md", "**Key:** `-from-fleet`\n");
    write_file(fleet / "projects/fleet-only/overview.md", "**Key:** `-fleet-only`\n");
    EnvVar home_var("HOME", home.string()), fleet_var("WENDLE_HOME", fleet.string());
    EnvVar ledger("WENDLE_LEDGER", (scratch.path() / "ledger.db").string());
    ASSERT_TRUE(ledger::create_companion_ledger((scratch.path() / "ledger.db").string()));

    EXPECT_EQ(ledger::resolve_project_key("briefed").value_or("failure"), "-from-home");
    EXPECT_EQ(ledger::resolve_project_key("fleet-only").error(),
              "no project matches 'fleet-only' — see project_list");
}

}  // namespace
