// The path judgement over a small tree with an allowed folder, a denied one
// inside it, links leading out and a secret file: whatever it lets through
// really lies inside the allowed folder and outside the denied one.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "fs/policy.hpp"
#include "harness.hpp"

namespace {

namespace stdfs = fsaccess::stdfs;

struct Tree {
    stdfs::path root;
    fsaccess::FsPolicy policy;
};

void write(const stdfs::path& file) { std::ofstream(file) << "text\n"; }

const Tree& tree() {
    static const Tree made = [] {
        char pattern[] = "/tmp/fuzz-paths-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        const stdfs::path root = stdfs::canonical(pattern);
        stdfs::create_directories(root / "allowed/sub");
        stdfs::create_directories(root / "allowed/denied");
        stdfs::create_directories(root / "outside");
        write(root / "allowed/a.txt");
        write(root / "allowed/sub/b.md");
        write(root / "allowed/.env");
        write(root / "allowed/denied/c.txt");
        write(root / "outside/secret.txt");
        stdfs::create_symlink("../outside", root / "allowed/out");
        stdfs::create_symlink("../outside/secret.txt", root / "allowed/sub/leak.txt");
        stdfs::create_symlink("denied", root / "allowed/alias");
        stdfs::create_symlink("../allowed/a.txt", root / "outside/in.txt");
        ::setenv("HOME", root.c_str(), 1);
        fsaccess::AllowlistEntries entries{{"~/allowed"}, {"~/allowed/denied"}};
        return Tree{root, fsaccess::normalise(entries)};
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Tree& t = tree();
    // The first byte picks where the rest is rooted: as it stands, in the
    // allowed folder, or at the tree's root.
    std::string requested(fuzz::bytes(data + 1, size - 1));
    if (data[0] % 3 == 1) requested = (t.root / "allowed").string() + "/" + requested;
    if (data[0] % 3 == 2) requested = t.root.string() + "/" + requested;
    // The same byte picks the use: a file to read or a folder to list.
    const fsaccess::Use& use = (data[0] / 3) % 2 == 0 ? fsaccess::reading : fsaccess::listing;
    auto judged = fsaccess::fs_resolve(requested, t.policy, use);
    if (!judged) return 0;
    const std::string& resolved = judged->resolved.native();
    if (resolved.find('\0') != std::string::npos) std::abort();
    std::error_code ec;
    const auto real = stdfs::canonical(judged->resolved, ec);
    if (ec) std::abort();  // judged as found, yet it does not resolve
    if (!fsaccess::covers(t.policy.allow, real) || fsaccess::covers(t.policy.deny, real)) std::abort();
    return 0;
}
