// fs_read and fs_list through the real binary, on real files, folders and links.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fixture.hpp"

namespace {

using e2e::json;
namespace fs = std::filesystem;

// Suffix that ends every audit_unavailable refusal; the trail test checks it with ends_with, and
// for a log path that is a folder it builds the whole expected text with it.
const std::string trail_tail = " — no path is served while the trail is broken";

// Creates any missing parent folders first, so a test can name a nested path in one call. Binary
// mode keeps bytes such as 0xFF and NUL as given, and an existing file is truncated, so declare()
// replaces the whole policy each time.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Returns the file's raw bytes. A missing file inserts nothing, so it reads as an empty string and
// audit_lines() then yields no records instead of failing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits on '\n' with getline, so a final newline adds no empty element: "a\nb\n" gives {"a","b"}.
// A last line without a newline is still returned, which is why the parallel test checks
// ends_with("\n") on its own.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The shape of every audit line: compact, members in key order.
const std::regex audit_shape(
    R"re(^\{"allowed":(true|false),"bytes":[0-9]+,"path":".*","reason":"[a-z_]+","resolved":".*","tool":"fs_(read|list)","ts":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z"\}$)re");

// Each test gets its own Server, and with it a fresh temporary root, home and fleet home. No
// allowlist exists until a test writes one, which is the state the "nothing declared" tests rely
// on.
class FsAccess : public ::testing::Test {
protected:
    // server_ is the only member, so it is built before any subclass SetUp runs; SetUp can
    // therefore write files under root() and the home it reports.
    explicit FsAccess(e2e::Server::Options options = {}) : server_(std::move(options)) {}

    fs::path root() const { return server_.root(); }
    // Default policy location. The no_allowlist refusal text quotes this path, and the locations
    // test shows WENDLE_FS_ALLOW replaces it.
    fs::path allowlist() const { return server_.fleet_home() / "config" / "fs-allow.json"; }
    // Default trail location; WENDLE_FS_AUDIT_LOG replaces it, and the default file is then not
    // created.
    fs::path audit_log() const { return server_.fleet_home() / "var" / "fs-audit.log"; }

    // Writes compact JSON over the previous policy. Tests rewrite it between calls and expect the
    // next call to follow the new content.
    void declare(const json& document) { write_file(allowlist(), document.dump()); }

    // extra is taken by value, so the caller's object is untouched; "path" is set last and
    // overrides any path in extra, while offset and limit pass through.
    e2e::CallResult read(const std::string& path, json extra = json::object()) const {
        extra["path"] = path;
        return server_.call("fs_read", extra);
    }
    e2e::CallResult list(const std::string& path, json extra = json::object()) const {
        extra["path"] = path;
        return server_.call("fs_list", extra);
    }

    // One entry per record, in write order.
    std::vector<std::string> audit_lines() const { return lines_of(read_file(audit_log())); }
    // Null when the trail is empty or missing; otherwise the newest record, which is the one for
    // the call just made because calls here run one after another.
    json last_audit() const {
        const auto lines = audit_lines();
        if (lines.empty()) return nullptr;
        return json::parse(lines.back());
    }

    // One server per fixture instance.
    e2e::Server server_;
};

// ---------------------------------------------------------------- nothing declared

TEST_F(FsAccess, WithNothingDeclaredEveryPathIsRefused) {
    // The same refusal for an absolute, a relative and a "~someone" path: with no roots declared
    // the form of the path is never judged, although FsPathLaw shows the last two are bad_request
    // once roots exist.
    const std::string refusal = "no_allowlist: no filesystem roots are declared, so nothing is served. The operator "
                                "declares them as a JSON array of absolute paths in " +
                                allowlist().string() + " — until then every path is refused.";
    // Copies each literal into a std::string so SCOPED_TRACE and read() get one type.
    for (const std::string path : {"/etc/hosts", "relative/path", "~someone/x"}) {
        SCOPED_TRACE(path);
        auto result = read(path);
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(result.text, refusal);
    }
    // a file of white space declares nothing, silently
    write_file(allowlist(), " \n\t\n");
    EXPECT_EQ(list("/etc").text, refusal);
    // roots that do not exist vanish from the policy
    declare(json::array({(root() / "gone").string()}));
    EXPECT_EQ(read("/etc/hosts").text, refusal);
    // a blank or missing path is refused before anything else
    for (const json& arguments : {json{{"path", "   "}}, json::object(), json(nullptr), json{{"path", 42}}}) {
        SCOPED_TRACE(arguments.dump());
        auto result = server_.call("fs_read", arguments);
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(result.text, "bad_request: path is required");
    }
    // "refusing every path" is the malformed-policy warning, so a blank file and roots that do not
    // exist must not count as malformed.
    EXPECT_EQ(server_.stderr_text().find("refusing every path"), std::string::npos);
}

// The object form with an unknown key is malformed; the whole policy is rejected, including the
// valid allow entry naming an existing folder.
TEST_F(FsAccess, AMalformedAllowlistIsReportedOnEveryCallAndServesNothing) {
    fs::create_directories(root() / "docs");
    write_file(root() / "docs" / "a.txt", "a");
    declare({{"allow", json::array({(root() / "docs").string()})}, {"comment", "mine"}});
    // Two calls, to show the refusal holds on each call and not only on the first.
    for (int i = 0; i < 2; ++i) {
        auto result = read((root() / "docs" / "a.txt").string());
        EXPECT_TRUE(result.is_error);
        EXPECT_TRUE(result.text.starts_with("no_allowlist: ")) << result.text;
    }
    // The exact warning line written to standard error.
    const std::string line = "velmora-mcp: " + allowlist().string() +
                             " is unknown key 'comment' — the object form is {\"allow\":[…],\"deny\":[…]} — refusing "
                             "every path\n";
    const std::string err = server_.stderr_text();
    std::size_t count = 0;
    // Counts occurrences; since the line starts with a name and ends with '\n' it cannot overlap
    // itself, so searching from at + 1 counts each once. A count of two means one warning per
    // call, not one per process.
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << err;
}

// ---------------------------------------------------------------- the path law

class FsPathLaw : public FsAccess {
protected:
    // Builds a tree that covers each rule: plain files, secret-class names, links pointing out of
    // and into the allowed folder, a sibling whose name starts with "allowed" so a plain prefix
    // match would wrongly admit it, and an alias link to the whole folder.
    void SetUp() override {
        const fs::path a = root() / "allowed";
        write_file(a / "notes.txt", "hello");
        write_file(a / "sub" / "inner.txt", "inner");
        write_file(a / "private" / "file.txt", "private");
        write_file(a / "Server.PEM", "pem");
        write_file(a / ".env.production", "KEY=1");
        write_file(a / "id_rsa.pub", "ssh-rsa");
        fs::create_directories(a / ".env");
        write_file(root() / "outside" / "secret.txt", "outside");
        write_file(root() / "allowedness" / "x.txt", "sibling");
        write_file(server_.home() / "docs" / "a.txt", "home doc");
        // A file link and a folder link leading outside every root, then one link that stays
        // inside.
        fs::create_symlink(root() / "outside" / "secret.txt", a / "link_out");
        fs::create_directory_symlink(root() / "outside", a / "dir_out");
        fs::create_symlink(a / "notes.txt", a / "link_in");
        // A ".pem" name whose first byte is not valid UTF-8; key_link points at it, so the
        // secret-class check must also see the link's target name.
        write_file(a / "\xFFold.pem", "pem");
        fs::create_symlink(a / "\xFFold.pem", a / "key_link");
        // The alias makes root()/alias/... an alternate spelling of root()/allowed/..., which
        // tests use to reach both allowed and denied paths.
        fs::create_directory_symlink(a, root() / "alias");
        // The server's own token file, and names inside the allowed folder that lead to it.
        const fs::path token = server_.fleet_home() / "config" / "toolport.env";
        // The server's bearer file sits under ~/.wendle/config, which is declared as a root below,
        // so only the secret-class rule keeps it from being served.
        write_file(token, "VELMORA_MCP_BEARER=e2e\n");
        fs::create_symlink(token, a / "token_link");
        // A hard link shares the file's inode but not its name or path, so the secret_class
        // expected for bearer.txt cannot come from name matching alone.
        fs::create_hard_link(token, a / "bearer.txt");
        // The allow list mixes an absolute root, two ~/ roots and a missing root that drops out.
        // The deny list names "private", a folder "later" that does not exist yet, and "later2"
        // spelled through the alias.
        declare({{"allow", json::array({a.string(), "~/docs", "~/.wendle/config", (root() / "missing").string()})},
                 {"deny", json::array({(a / "private").string(), (a / "later").string(),
                                       (root() / "alias" / "later2").string()})}});
    }
};

// One call and the outcome expected both in the reply and in the trail record.
struct LawCase {
    const char* tool;
    std::string path;       // relative to the test root unless it starts with / or ~
    std::string reason;     // "allowed" when served
    std::string resolved;   // relative to the test root; empty for none
    std::string message;    // the whole error text, when checked
};

TEST_F(FsPathLaw, JudgesTheFullyResolvedPath) {
    // Trailing slash, so a case path of "" becomes the root itself spelled "<root>/".
    const std::string r = root().string() + "/";
    const LawCase cases[] = {
        {"fs_read", "allowed/notes.txt", "allowed", "allowed/notes.txt", ""},
        {"fs_read", "allowed/link_in", "allowed", "allowed/notes.txt", ""},
        {"fs_read", "allowed/./sub/../notes.txt", "allowed", "allowed/notes.txt", ""},
        {"fs_read", "alias/notes.txt", "allowed", "allowed/notes.txt", ""},
        {"fs_list", "allowed", "allowed", "allowed", ""},
        {"fs_read", "~/docs/a.txt", "allowed", "home/docs/a.txt", ""},
        // escapes by link and by ".."
        {"fs_read", "allowed/link_out", "outside_allowlist", "outside/secret.txt",
         "outside_allowlist: '" + r + "allowed/link_out' resolves outside every declared root. The check runs on the "
         "fully resolved path, so symlinks and '..' cannot reach out of a root."},
        {"fs_read", "allowed/dir_out/secret.txt", "outside_allowlist", "outside/secret.txt", ""},
        {"fs_list", "allowed/dir_out", "outside_allowlist", "outside", ""},
        {"fs_read", "allowed/../outside/secret.txt", "outside_allowlist", "outside/secret.txt", ""},
        {"fs_read", "allowed/sub/../../outside/secret.txt", "outside_allowlist", "outside/secret.txt", ""},
        {"fs_read", "allowedness/x.txt", "outside_allowlist", "allowedness/x.txt", ""},
        {"fs_list", "", "outside_allowlist", "", ""},  // the test root itself
        // deny wins inside an allowed root
        {"fs_read", "allowed/private/file.txt", "denylisted", "allowed/private/file.txt",
         "denylisted: '" + r + "allowed/private/file.txt' is inside a subtree the operator has explicitly denied, "
         "even though an allowed root contains it. Deny wins."},
        {"fs_list", "allowed/private", "denylisted", "allowed/private", ""},
        {"fs_read", "alias/private/file.txt", "denylisted", "allowed/private/file.txt", ""},
        // secret-class names, in either case, before the existence check
        {"fs_read", "allowed/Server.PEM", "secret_class", "",
         "secret_class: '" + r + "allowed/Server.PEM' is a secret-class file and is never served"},
        {"fs_read", "allowed/.env.production", "secret_class", "", ""},
        {"fs_read", "allowed/id_rsa.pub", "secret_class", "", ""},
        {"fs_list", "allowed/.env", "secret_class", "", ""},
        {"fs_read", "allowed/missing.key", "secret_class", "", ""},
        {"fs_read", "allowed/key_link", "secret_class", "", ""},  // a name that is not UTF-8 hides no key
        // the server's own token file, under any name, even where a root covers it
        {"fs_read", "allowed/bearer.txt", "secret_class", "",
         "secret_class: '" + r + "allowed/bearer.txt' is a secret-class file and is never served"},
        {"fs_read", "allowed/token_link", "secret_class", "", ""},
        {"fs_read", "~/.wendle/config/toolport.env", "secret_class", "", ""},
        {"fs_list", "allowed/bearer.txt", "secret_class", "", ""},
        {"fs_list", "~/.wendle/config", "allowed", "home/.wendle/config", ""},
        {"fs_read", "allowed/nothing.txt", "not_found", "", "not_found: nothing exists at '" + r + "allowed/nothing.txt'"},
        // the kind of the target
        {"fs_read", "allowed/sub", "not_a_file", "", "not_a_file: '" + r + "allowed/sub' is not a file — use fs_list"},
        {"fs_list", "allowed/notes.txt", "not_a_directory", "",
         "not_a_directory: '" + r + "allowed/notes.txt' is not a directory — use fs_read"},
        // the form of the path
        {"fs_read", "~someone/notes.txt", "bad_request", "",
         "bad_request: '~someone/notes.txt' must be an absolute path (or start with ~/)"},
        {"fs_read", " relative/notes.txt", "bad_request", "",
         "bad_request: ' relative/notes.txt' must be an absolute path (or start with ~/)"},
    };
    for (const auto& c : cases) {
        // Paths starting with "~" or a space go verbatim, so home expansion and the bad_request
        // form check see them unchanged; every other case is made absolute under the root.
        const std::string path = c.path.starts_with("~") || c.path.starts_with(" ") ? c.path : r + c.path;
        SCOPED_TRACE(std::string(c.tool) + " " + path);
        auto result = server_.call(c.tool, {{"path", path}});
        // A reply is an error exactly when the expected reason is not "allowed".
        EXPECT_EQ(result.is_error, c.reason != "allowed") << result.text;
        if (c.reason != "allowed") {
            // Every refusal text begins with its reason code and ": ".
            EXPECT_TRUE(result.text.starts_with(c.reason + ": ")) << result.text;
        }
        // Only cases with a message compare the whole text; the rest check the prefix alone.
        if (!c.message.empty()) {
            EXPECT_EQ(result.text, c.message);
        }
        // The record holds the path exactly as sent, not the resolved one, together with the tool
        // name and the verdict.
        const json record = last_audit();
        EXPECT_EQ(record["reason"], c.reason);
        EXPECT_EQ(record["allowed"], c.reason == "allowed");
        EXPECT_EQ(record["path"], path);
        EXPECT_EQ(record["tool"], c.tool);
        // An empty resolved means the record holds "", as for secret_class, not_found, not_a_file
        // and bad_request, except in the outside_allowlist case: there the path "<root>/" is
        // expected to resolve to the root without its trailing slash.
        const std::string resolved =
            c.resolved.empty() && (c.reason == "outside_allowlist") ? root().string() : (c.resolved.empty() ? "" : r + c.resolved);
        EXPECT_EQ(record["resolved"], resolved);
    }
}

// Deny entries are judged by path, so a denied folder that appears after the policy was written is
// caught without the policy being rewritten.
TEST_F(FsPathLaw, ADeniedFolderCreatedAfterThePolicyWasWrittenStaysDenied) {
    // "later" is denied under its real path; "later2" only through the alias spelling, yet both
    // must hold.
    for (const std::string rel : {"allowed/later/x.txt", "allowed/later2/y.txt"}) {
        SCOPED_TRACE(rel);
        const fs::path path = root() / rel;
        // Before the file exists the reply is already denylisted, not not_found, so the deny check
        // comes before the existence check.
        EXPECT_TRUE(read(path.string()).text.starts_with("denylisted: "));
        write_file(path, "now it exists");
        auto result = read(path.string());
        EXPECT_TRUE(result.is_error);
        EXPECT_TRUE(result.text.starts_with("denylisted: ")) << result.text;
        // Once the file exists the record names its resolved real path.
        EXPECT_EQ(last_audit()["resolved"], path.string());
        // reached through the alias link as well
        EXPECT_TRUE(read((root() / "alias" / fs::path(rel).lexically_relative("allowed")).string())
                        .text.starts_with("denylisted: "));
    }
}

// Allow and deny naming the same folder: deny wins even for the root itself, so nothing under it
// is served.
TEST_F(FsPathLaw, ARootThatIsDeniedServesNothing) {
    declare({{"allow", json::array({(root() / "allowed").string()})},
             {"deny", json::array({(root() / "allowed").string()})}});
    EXPECT_TRUE(list((root() / "allowed").string()).text.starts_with("denylisted: "));
    EXPECT_TRUE(read((root() / "allowed" / "notes.txt").string()).text.starts_with("denylisted: "));
}

// ---------------------------------------------------------------- reading

class FsRead : public FsAccess {
protected:
    // An empty file makes the folder exist, since roots that do not exist drop out; the policy
    // uses the plain array form.
    void SetUp() override {
        write_file(root() / "r" / "keep", "");
        declare(json::array({(root() / "r").string()}));
    }
    // Writes a file under the declared root and returns its absolute path, which is the form reads
    // need.
    std::string file(const std::string& name, const std::string& bytes) {
        write_file(root() / "r" / name, bytes);
        return (root() / "r" / name).string();
    }
    // The header every served read begins with; for example header("/t/r/a", 10, 0, 10) is "====
    // /t/r/a (10 bytes total; served 0..10) ====\n".
    static std::string header(const std::string& path, std::size_t size, std::size_t from, std::size_t to) {
        return "==== " + path + " (" + std::to_string(size) + " bytes total; served " + std::to_string(from) + ".." +
               std::to_string(to) + ") ====\n";
    }
};

// The cap is 262144 bytes (256 KiB): a file of exactly that size is served whole, and one byte
// more is refused unless a window is asked for.
TEST_F(FsRead, ServesUpToTheCapWholeAndRefusesOneByteMore) {
    const std::string exact(262144, 'a');
    const std::string over = std::string(262144, 'b') + "c";
    const auto exact_path = file("exact.txt", exact);
    const auto over_path = file("over.txt", over);

    auto whole = read(exact_path);
    EXPECT_FALSE(whole.is_error);
    // A file served whole has no tail line after its bytes.
    EXPECT_EQ(whole.text, header(exact_path, 262144, 0, 262144) + exact);
    // The audit counts the content bytes served, not the header.
    EXPECT_EQ(last_audit()["bytes"], 262144);

    auto refused = read(over_path);
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.text, "too_large: '" + over_path +
                                "' is 262145 bytes, over the 262144-byte per-read cap. Pass offset and/or limit to "
                                "read a window of it.");
    // A refusal records zero bytes.
    EXPECT_EQ(last_audit()["bytes"], 0);

    // The tail appended when bytes remain past the window; here one byte ("c") is left.
    const std::string tail = "\n… 1 bytes remain — continue with offset 262144";
    struct WindowCase {
        json args;
        std::string text;
        std::uint64_t bytes;
    };
    // Traces: a limit above the cap is clamped to 262144; limit 0 still serves one byte (0..1,
    // with 262144 remaining); offset 262144 reaches the final "c" with no tail; offset 300000 lies
    // past the end, so it gets a header with an empty range and nothing after it; a negative
    // offset and a string limit count as absent, so the file is judged whole and refused.
    const WindowCase cases[] = {
        {{{"limit", 262144}}, header(over_path, 262145, 0, 262144) + std::string(262144, 'b') + tail, 262144},
        {{{"limit", 1000000}}, header(over_path, 262145, 0, 262144) + std::string(262144, 'b') + tail, 262144},
        {{{"limit", 0}}, header(over_path, 262145, 0, 1) + "b\n… 262144 bytes remain — continue with offset 1", 1},
        {{{"offset", 262144}}, header(over_path, 262145, 262144, 262145) + "c", 1},
        {{{"offset", 262140}, {"limit", 3}},
         header(over_path, 262145, 262140, 262143) + "bbb\n… 2 bytes remain — continue with offset 262143", 3},
        {{{"offset", 300000}}, header(over_path, 262145, 300000, 300000), 0},
        // arguments of the wrong type or sign read as absent
        {{{"offset", -5}, {"limit", "10"}}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto result = read(over_path, c.args);
        // An empty expected text marks the cases that must fall back to the too_large refusal.
        if (c.text.empty()) {
            EXPECT_TRUE(result.text.starts_with("too_large: ")) << result.text;
            continue;
        }
        EXPECT_FALSE(result.is_error);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(last_audit()["bytes"], c.bytes);
    }

    // An offset no file position can hold fails as a read error, not as an empty window.
    auto unreachable = read(over_path, {{"offset", 9223372036854775808ULL}});
    // 2^63 fits in no signed file offset; the expected text uses the local strerror(EINVAL) so it
    // matches the platform's wording, and the trail records io_error.
    EXPECT_TRUE(unreachable.is_error);
    EXPECT_EQ(unreachable.text, "io_error: reading '" + over_path + "': " + std::strerror(EINVAL));
    EXPECT_EQ(last_audit()["reason"], "io_error");
}

TEST_F(FsRead, WindowsCutInsideCharactersAndRefuseBinary) {
    // "é" is C3 A9 at 1..2, "€" is E2 82 AC at 3..5, "😀" is F0 9F 98 80 at 6..9
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    // Byte positions of each character are given in the comment above; the cases below cut windows
    // across them.
    const auto path = file("utf8.txt", text);
    // The length argument keeps the embedded NUL, which a plain literal conversion would stop at.
    const auto nul = file("nul.txt", std::string("text\0more", 9));
    const auto bad = file("bad.txt", "good\xFF" "good");
    struct Case {
        std::string path;
        json args;
        bool served;
        std::string body;  // after the header
        std::string range; // "from..to"
    };
    // Windows keep only whole characters, while the header shows the raw range. Traces: 2..4 holds
    // A9 and E2, no whole character, so the body is empty; 2..6 drops the stray A9 and the lead F0
    // and keeps "€"; 7..11 drops 98 80 and keeps "z". The NUL and 0xFF files are refused whole,
    // but windows that avoid those bytes are served, so the text test applies to the window.
    const Case cases[] = {
        {path, json::object(), true, text, "0..11"},
        {path, {{"offset", 2}, {"limit", 2}}, true, "", "2..4"},
        {path, {{"offset", 2}, {"limit", 4}}, true, "\xE2\x82\xAC", "2..6"},
        {path, {{"offset", 7}}, true, "z", "7..11"},
        {path, {{"offset", 1}, {"limit", 7}}, true, "\xC3\xA9\xE2\x82\xAC", "1..8"},
        {path, {{"offset", 4}, {"limit", 4}}, true, "", "4..8"},
        {nul, json::object(), false, "", ""},
        {nul, {{"limit", 4}}, true, "text", "0..4"},
        {bad, json::object(), false, "", ""},
        {bad, {{"offset", 5}}, true, "good", "5..9"},
        {bad, {{"limit", 4}}, true, "good", "0..4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.args.dump());
        auto result = read(c.path, c.args);
        if (!c.served) {
            EXPECT_EQ(result.text, "binary_unsupported: '" + c.path + "' is not text; this surface serves text only");
            EXPECT_EQ(last_audit()["reason"], "binary_unsupported");
            continue;
        }
        ASSERT_FALSE(result.is_error) << result.text;
        // The header ends at the first ") ====\n".
        const auto header_end = result.text.find(") ====\n");
        ASSERT_NE(header_end, std::string::npos);
        EXPECT_NE(result.text.find("; served " + c.range + ") ====\n"), std::string::npos) << result.text;
        // 7 is the length of ") ====\n".
        std::string body = result.text.substr(header_end + 7);
        // Cuts off the tail line, if any, leaving only the served bytes.
        if (auto tail = body.find("\n… "); tail != std::string::npos) body.resize(tail);
        EXPECT_EQ(body, c.body);
    }
}

// Characters sit at a 0, é 1..2, € 3..5, 😀 6..9, z 10 and € 11..13, 14 bytes in all.
TEST_F(FsRead, PagingWithTheTailOffsetLosesNoCharacter) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xE2\x82\xAC";
    const auto path = file("paged.txt", text);
    // The first page reads a, é and the lead byte of €: the header shows the
    // raw range, the tail points at the cut character.
    auto first = read(path, {{"limit", 4}});
    // Window 0..4 ends on the lead byte of €, so the body is "aé", and the tail points back to
    // offset 3, counting the 11 bytes remaining from there (14 - 3), not from the window's end.
    EXPECT_NE(first.text.find("; served 0..4) ====\na\xC3\xA9\n… 11 bytes remain — continue with offset 3"),
              std::string::npos)
        << first.text;
    EXPECT_EQ(last_audit()["bytes"], 4);

    // Follows each tail's offset with limit 4: 3..7 gives "€" and offset 6; 6..10 gives "😀" and
    // offset 10; 10..14 gives "z€" with no tail, which ends the loop. The ten-page cap stops the
    // loop if an offset never advances.
    std::string joined;
    std::uint64_t offset = 0;
    for (int page = 0; page < 10 && offset < text.size(); ++page) {
        auto result = read(path, {{"offset", offset}, {"limit", 4}});
        ASSERT_FALSE(result.is_error) << result.text;
        std::string body = result.text.substr(result.text.find(") ====\n") + 7);
        const auto tail = body.find("\n… ");
        if (tail == std::string::npos) {
            joined += body;
            break;
        }
        joined += body.substr(0, tail);
        // The offset is the last space-separated word of the tail.
        offset = std::stoull(body.substr(body.rfind(' ') + 1));
    }
    EXPECT_EQ(joined, text);
}

// Opening a FIFO for reading blocks until a writer appears, so a server that opened it would hang
// this call instead of refusing it as not_a_file.
TEST_F(FsRead, NeverOpensAFifo) {
    const fs::path pipe = root() / "r" / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto result = read(pipe.string());
    EXPECT_EQ(result.text, "not_a_file: '" + pipe.string() + "' is not a file — use fs_list");
}

// ---------------------------------------------------------------- listing

TEST_F(FsRead, ListsOneLevelWithKindsSortedByBytes) {
    // The listing is one level deep: deep.txt never appears. Names come in byte order (".env" <
    // "B-upper.txt" < "b.txt" < "bad…"); files show their size, folders a trailing slash, and
    // links "[symlink]" without being followed, even when dangling. The FIFO shows 0, and ".env"
    // is listed although reading it is refused.
    const fs::path d = root() / "r" / "d";
    write_file(d / "b.txt", "12345");
    write_file(d / "B-upper.txt", "");
    write_file(d / "sub" / "deep.txt", "not listed");
    write_file(d / ".env", "SECRET=1");
    fs::create_directory_symlink(d / "sub", d / "link_dir");
    fs::create_symlink(d / "b.txt", d / "link_file");
    fs::create_symlink(d / "nowhere", d / "dangling");
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    // The 0xFF byte in this name is shown as U+FFFD (EF BF BD) in the expected text.
    write_file(d / "bad\xFFname", "xy");
    auto result = list(d.string());
    ASSERT_FALSE(result.is_error) << result.text;
    EXPECT_EQ(result.text, d.string() + " (9 entries)\n"
                               ".env\t8\n"
                               "B-upper.txt\t0\n"
                               "b.txt\t5\n"
                               "bad\xEF\xBF\xBDname\t2\n"
                               "dangling\t[symlink]\n"
                               "link_dir\t[symlink]\n"
                               "link_file\t[symlink]\n"
                               "pipe\t0\n"
                               "sub/\n");
    // A listing serves no file content, so it records zero bytes.
    EXPECT_EQ(last_audit()["bytes"], 0);
    EXPECT_EQ(last_audit()["reason"], "allowed");

    fs::create_directories(root() / "r" / "empty");
    // An empty folder still gets a header line.
    EXPECT_EQ(list((root() / "r" / "empty").string()).text, (root() / "r" / "empty").string() + " (0 entries)\n");
}

// The 250 names f000..f249 sort in creation order thanks to the zero padding from %03d.
TEST_F(FsRead, ListingIsCutAtTheLimit) {
    const fs::path d = root() / "r" / "many";
    fs::create_directories(d);
    for (int i = 0; i < 250; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d", i);
        write_file(d / name, "");
    }
    struct Case {
        json args;
        std::size_t lines;
        std::string last;
    };
    // The default limit is 200. Limit 0 lists one entry, the same as for reads. A limit equal to
    // the count lists all with no note, and a string limit counts as absent.
    const Case cases[] = {
        {json::object(), 200, "… truncated at 200 — raise limit"},
        {{{"limit", 0}}, 1, "… truncated at 1 — raise limit"},
        {{{"limit", 249}}, 249, "… truncated at 249 — raise limit"},
        {{{"limit", 250}}, 250, "f249\t0"},
        {{{"limit", 100000}}, 250, "f249\t0"},
        {{{"limit", "5"}}, 200, "… truncated at 200 — raise limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto result = list(d.string(), c.args);
        ASSERT_FALSE(result.is_error) << result.text;
        EXPECT_TRUE(result.text.ends_with("\n"));
        const auto lines = lines_of(result.text);
        // The header counts every entry, including those cut off.
        EXPECT_EQ(lines.front(), d.string() + " (250 entries)");
        const bool truncated = c.last.starts_with("…");
        // Header, the listed entries, and one note line when truncated.
        EXPECT_EQ(lines.size(), 1 + c.lines + (truncated ? 1 : 0));
        EXPECT_EQ(lines.back(), c.last);
        EXPECT_EQ(lines[1], "f000\t0");
    }
}

// ---------------------------------------------------------------- the audit trail

TEST_F(FsRead, EveryCallLeavesOneWholeRecord) {
    const auto ten = file("ten.txt", "0123456789");
    // With the trail's folder gone, the first call must recreate it along with the log.
    fs::remove_all(server_.fleet_home() / "var");
    read(ten);
    struct stat meta {};
    ASSERT_EQ(::stat(audit_log().c_str(), &meta), 0);
    // The log is created readable and writable by its owner only.
    EXPECT_EQ(meta.st_mode & 0777, 0600u);

    // Four more outcomes: a listing, a secret-class name that does not exist, a path outside every
    // root, and a call with no path.
    list((root() / "r").string());
    read((root() / "r" / "x.pem").string());
    read((root() / "elsewhere").string());
    server_.call("fs_read", json::object());
    const auto lines = audit_lines();
    ASSERT_EQ(lines.size(), 5u);
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, audit_shape)) << line;
    const std::string r = root().string();
    // Only the prefix up to "tool" is compared, because the timestamp differs on each run. The
    // outside_allowlist record still carries a resolved path, though nothing exists there.
    const std::string expected[] = {
        R"({"allowed":true,"bytes":10,"path":")" + ten + R"(","reason":"allowed","resolved":")" + ten +
            R"(","tool":"fs_read",)",
        R"({"allowed":true,"bytes":0,"path":")" + r + R"(/r","reason":"allowed","resolved":")" + r +
            R"(/r","tool":"fs_list",)",
        R"({"allowed":false,"bytes":0,"path":")" + r + R"(/r/x.pem","reason":"secret_class","resolved":"","tool":"fs_read",)",
        R"({"allowed":false,"bytes":0,"path":")" + r + R"(/elsewhere","reason":"outside_allowlist","resolved":")" + r +
            R"(/elsewhere","tool":"fs_read",)",
        R"({"allowed":false,"bytes":0,"path":"","reason":"bad_request","resolved":"","tool":"fs_read",)",
    };
    for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(lines[i].starts_with(expected[i])) << lines[i];
}

TEST_F(FsRead, AnUnwritableTrailServesNothing) {
    const auto ten = file("ten.txt", "0123456789");
    // the log's parent is a file
    fs::remove_all(server_.fleet_home() / "var");
    // A file where the trail's folder should be makes the log impossible to create.
    write_file(server_.fleet_home() / "var", "not a folder");
    // Even a request that would be refused, or one with no path, gets audit_unavailable: no
    // verdict is returned without a record.
    for (const std::string& path : {ten, std::string("/elsewhere"), std::string()}) {
        SCOPED_TRACE(path);
        auto result = read(path);
        EXPECT_TRUE(result.is_error);
        EXPECT_TRUE(result.text.starts_with("audit_unavailable: the filesystem audit trail could not be written ("))
            << result.text;
        EXPECT_TRUE(result.text.ends_with(trail_tail)) << result.text;
        // None of the file's content may leak into the refusal.
        EXPECT_EQ(result.text.find("0123456789"), std::string::npos);
    }
    // the log path names a folder
    fs::remove(server_.fleet_home() / "var");
    // Now the log path itself is a folder; the bracketed text is the system's message for EISDIR.
    fs::create_directories(audit_log());
    for (const auto& result : {read(ten), list((root() / "r").string())}) {
        EXPECT_TRUE(result.is_error);
        EXPECT_EQ(result.text, "audit_unavailable: the filesystem audit trail could not be written (Is a directory)" +
                                   trail_tail);
    }
    // and serving resumes once the trail can be written again
    fs::remove(audit_log());
    EXPECT_FALSE(read(ten).is_error);
    // One line only: the refused calls above left no record once the trail came back.
    EXPECT_EQ(audit_lines().size(), 1u);
}

TEST_F(FsRead, ParallelCallsLeaveWholeLines) {
    const auto text = file("text.txt", std::string(4096, 'x'));
    // long path arguments make records larger than a pipe buffer's atomic size
    // (each path just under the longest the system resolves)
    const std::string folders = (root() / "r").string() + "/" + std::string(200, 'm') + "/" + std::string(200, 'n') + "/";
    // The padding makes the path exactly 4080 bytes long; it lies under folders that do not exist,
    // so the read fails.
    const std::string long_missing = folders + std::string(4080 - folders.size(), 'o');
    constexpr int calls = 200;
    std::vector<std::future<bool>> results;
    for (int i = 0; i < calls; ++i) {
        // i is copied so each task keeps its own kind; 200 calls divided among four kinds make 50
        // of each.
        results.push_back(std::async(std::launch::async, [&, i] {
            switch (i % 4) {
                case 0: return !read(text).is_error;
                case 1: return read(long_missing).is_error;
                case 2: return !list((root() / "r").string()).is_error;
                default: return read("/outside/" + std::string(4000, 'q')).is_error;
            }
        }));
    }
    for (auto& result : results) EXPECT_TRUE(result.get());
    const std::string log = read_file(audit_log());
    // A trailing newline shows that the last record was written whole.
    ASSERT_TRUE(log.ends_with("\n"));
    const auto lines = lines_of(log);
    // Exactly one line per call: no record was lost or merged with another.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(calls));
    std::map<std::string, int> reasons;
    for (const auto& line : lines) {
        // The failure message shows only the first 200 characters, as lines can exceed 4000.
        ASSERT_TRUE(std::regex_match(line, audit_shape)) << line.substr(0, 200);
        reasons[json::parse(line)["reason"].get<std::string>()]++;
    }
    // Reads and listings make up 100 allowed records. The missing long path may come back as
    // either of two reasons, so only their sum is fixed.
    EXPECT_EQ(reasons["allowed"], 100);
    EXPECT_EQ(reasons["outside_allowlist"], 50);
    EXPECT_EQ(reasons["not_found"] + reasons["io_error"], 50);
}

// ---------------------------------------------------------------- other locations

TEST(FsAccessLocations, TheEnvironmentNamesTheAllowlistAndTheTrail) {
    // This test builds its own server so it can pass environment variables before start-up.
    e2e::TempDir place;
    const fs::path allow = place.path() / "policy" / "allow.json";
    // Nested folders that do not exist, which the server must create to write the trail.
    const fs::path log = place.path() / "deep" / "er" / "audit.jsonl";
    const fs::path doc = place.path() / "docs" / "a.txt";
    write_file(doc, "doc");
    write_file(allow, json::array({(place.path() / "docs").string()}).dump());
    e2e::Server::Options options;
    options.env["WENDLE_FS_ALLOW"] = allow.string();
    options.env["WENDLE_FS_AUDIT_LOG"] = log.string();
    e2e::Server server(options);

    auto served = server.call("fs_read", {{"path", doc.string()}});
    EXPECT_FALSE(served.is_error) << served.text;
    EXPECT_EQ(served.text, "==== " + doc.string() + " (3 bytes total; served 0..3) ====\ndoc");
    struct stat meta {};
    ASSERT_EQ(::stat(log.c_str(), &meta), 0);
    EXPECT_EQ(meta.st_mode & 0777, 0600u);
    // The default log location stays unused once another is named.
    EXPECT_FALSE(fs::exists(server.fleet_home() / "var" / "fs-audit.log"));

    // Removing the named file leaves no roots, and the refusal then quotes the path given in the
    // environment.
    fs::remove(allow);
    auto refused = server.call("fs_list", {{"path", doc.parent_path().string()}});
    EXPECT_EQ(refused.text, "no_allowlist: no filesystem roots are declared, so nothing is served. The operator "
                            "declares them as a JSON array of absolute paths in " +
                                allow.string() + " — until then every path is refused.");
    // Both the served call and the refused one are recorded in the named log.
    EXPECT_EQ(lines_of(read_file(log)).size(), 2u);
}

}  // namespace
