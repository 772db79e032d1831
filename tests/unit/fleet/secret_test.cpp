#include "fleet/files/secret.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "unit/fleet/support.hpp"

namespace {

struct SecretCase {
    std::string_view name;
    bool secret;
};

TEST(FsSecretFile, NamesByTheRule) {
    const SecretCase cases[] = {
        // names beginning with .env, in any letter case
        {".env", true},
        {".env.local", true},
        {".envrc", true},
        {".env.production", true},
        {".ENV", true},
        {".Env.Local", true},
        {"env", false},
        {"my.env.bak", false},
        {"prod.env.example", false},
        {"x.envrc", false},
        // names ending in .env: a named environment file, such as the
        // server's own config/toolport.env, holds secrets just as .env does
        {"toolport.env", true},
        {"prod.env", true},
        {"x.env", true},
        {"Staging.ENV", true},
        {" .env", true},
        {"..env", true},
        // neighbours that merely mention env: a bare word, another extension,
        // a suffix without its dot
        {"envoy.txt", false},
        {"dev.environment", false},
        {"prod_env", false},
        {"venv", false},
        {"toolport.env ", false},
        // the key and certificate suffixes
        {"server.pem", true},
        {"Server.PEM", true},
        {"tls.key", true},
        {"cert.p12", true},
        {"release.keystore", true},
        {"RELEASE.KEYSTORE", true},
        {".pem", true},
        {"server.pem.bak", false},
        {"keys.txt", false},
        {"monkey", false},
        {"p12", false},
        {"notes.keystore.md", false},
        // key material anywhere in the name
        {"id_rsa", true},
        {"id_rsa.pub", true},
        {"backup-ID_RSA-old", true},
        {"id_ed25519", true},
        {"Id_Ed25519.pub", true},
        {"id-rsa", false},
        // ssh's other private keys, their public halves apart
        {"id_ecdsa", true},
        {"id_dsa", true},
        {"ID_ED25519_SK", true},
        {"id_ecdsa.pub", false},
        {"identity", false},
        // credential stores by name and by suffix
        {"credentials", true},
        {"Credentials", true},
        {"credentials.md", false},
        {".netrc", true},
        {".pgpass", true},
        {".git-credentials", true},
        {".npmrc", true},
        {".pypirc", true},
        {"netrc", false},
        {"store.pfx", true},
        {"keys.JKS", true},
        {"putty.ppk", true},
        {"vault.kdbx", true},
        {"backup.tar.gpg", true},
        {"gpg", false},
        // ordinary and odd names
        {"", false},
        {"README.md", false},
        {"environment.txt", false},
        {"\xc3\x89.env", true},
        {".env\xc3\xa9", true},
        // bytes that are not UTF-8 do not hide a key: the rule reads bytes
        {"\xff" "backup.pem", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(fleet::is_secret_file(c.name), c.secret);
    }
}

// Everything under .ssh, .gnupg or .aws is secret, whatever its name; the
// folder itself may be named.
TEST(FsSecretRule, FoldersOfSecrets) {
    const struct {
        const char* path;
        bool secret;
    } cases[] = {
        {"/home/u/.ssh/config", true},
        {"/home/u/.ssh/known_hosts", true},
        {"/home/u/.GnuPG/pubring.kbx", true},
        {"/home/u/.aws/sub/config", true},
        {".aws/config", true},
        {"/home/u/.ssh", false},
        {"/home/u/ssh/config", false},
        {"/home/u/.sshd/config", false},
        {"/home/u/notes/id_ecdsa", true},
        {"/home/u/notes/id_ecdsa.pub", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fleet::is_secret_path(c.path), c.secret);
    }
}

namespace fs = std::filesystem;
using testing_support::EnvVar;
using testing_support::ScratchDir;

bool token_at(const fs::path& path) {
    struct stat meta {};
    return ::stat(path.c_str(), &meta) == 0 && fleet::is_token_file(meta);
}

// The fleet home's config/toolport.env is known by what it is, not by the
// name a path gives it: links, hard links and other spellings all lead to it,
// while a copy with the same bytes is another file.
TEST(FsTokenFile, KnownByIdentityUnderEveryName) {
    const ScratchDir scratch;
    const fs::path s = scratch.path();
    const EnvVar fleet_home("WENDLE_HOME", (s / "fleet").string());
    const fs::path token = s / "fleet" / "config" / "toolport.env";
    fs::create_directories(token.parent_path());
    std::ofstream(s / "other.txt") << "VELMORA_MCP_BEARER=x\n";
    EXPECT_FALSE(token_at(s / "other.txt")) << "no token file yet";

    std::ofstream(token) << "VELMORA_MCP_BEARER=x\n";
    fs::create_symlink(token, s / "link.txt");
    fs::create_hard_link(token, s / "hard.txt");
    fs::create_directory_symlink(s / "fleet", s / "alias");
    fs::copy_file(token, s / "copy.txt");
    struct Case {
        fs::path path;
        bool token;
    };
    const Case cases[] = {
        {token, true},
        {s / "fleet/config/../config/./toolport.env", true},
        {s / "link.txt", true},
        {s / "hard.txt", true},
        {s / "alias/config/toolport.env", true},
        {s / "copy.txt", false},
        {s / "other.txt", false},
        {s / "fleet/config", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(token_at(c.path), c.token);
    }
    // The fleet home named through a link still knows its own token.
    const EnvVar linked_home("WENDLE_HOME", (s / "alias").string());
    EXPECT_TRUE(token_at(token));
    EXPECT_FALSE(token_at(s / "copy.txt"));
}

}  // namespace
