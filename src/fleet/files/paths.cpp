/*
 * Finds the fleet's home and its files from the environment and the account's home, and holds the
 * path and time helpers the file tools share. Nothing is cached: each call reads the environment
 * again. fleet_home and ledger_path both build on found_fleet_home, which builds on home_dir, and
 * now writes its text through format_rfc3339.
 */
#include "fleet/files/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace fleet {

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME")) return fs::path(home);
    // sysconf gives -1 when it sets no bound, and 16384 bytes are used then; a record needing more
    // makes getpwuid_r fail, and the result is none.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> found_fleet_home() {
    if (const char* home = std::getenv("WENDLE_HOME"); home && *home) return fs::path(home);
    auto home = home_dir();
    if (!home) return std::nullopt;
    std::error_code ec;
    // The folder under the home counts only when it already is a directory; a file of that name,
    // or nothing there, gives no home.
    if (!fs::is_directory(*home / ".wendle", ec)) return std::nullopt;
    return *home / ".wendle";
}

// With no account home either, the result is the bare relative folder name, which resolves against
// the working directory.
fs::path fleet_home() { return found_fleet_home().value_or(home_dir().value_or(fs::path()) / ".wendle"); }

fs::path token_file() { return fleet_home() / "config" / "toolport.env"; }

namespace {

// The variable's value when it is set and non-empty.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string ledger_path() {
    if (auto path = env_text("WENDLE_LEDGER")) return *path;
    // Only a fleet home that already exists holds the ledger; otherwise it falls back below the
    // home instead of going into a folder not yet made.
    if (auto fleet = found_fleet_home()) return (*fleet / "ledger.db").string();
    const fs::path fallback = ".claude/velmora-cache/history.db";
    const auto home = home_dir();
    return home ? (*home / fallback).string() : fallback.string();
}

fs::path fs_allowlist_path() {
    if (auto path = env_text("WENDLE_FS_ALLOW")) return *path;
    return fleet_home() / "config" / "fs-allow.json";
}

fs::path tasks_db_path() {
    if (auto path = env_text("VELMORA_TASKS_DB")) return *path;
    return fleet_home() / "var" / "tasks.db";
}

fs::path fs_audit_log_path() {
    if (auto path = env_text("WENDLE_FS_AUDIT_LOG")) return *path;
    return fleet_home() / "var" / "fs-audit.log";
}

std::string local_bin(std::string_view name) {
    fs::path installed = home_dir().value_or(fs::path()) / ".local" / "bin" / name;
    std::error_code ec;
    // A file there that cannot run (a screenshot written over the program,
    // say) is passed over for the one on PATH.
    if (fs::is_regular_file(installed, ec) && ::access(installed.c_str(), X_OK) == 0) return installed.string();
    return std::string(name);
}

std::string expand_tilde(std::string_view text) {
    // Only "~" and "~/..." are expanded. "~name", a tilde elsewhere, and any text when no home is
    // found come back unchanged.
    if (text == "~") {
        auto home = home_dir();
        return home ? home->string() : std::string(text);
    }
    if (text.starts_with("~/")) {
        auto home = home_dir();
        if (!home) return std::string(text);
        return (*home / fs::path(text.substr(2))).string();
    }
    return std::string(text);
}

Result<std::vector<std::string>> path_strings(const json& value, std::string_view key) {
    // One non-string element fails the whole array; strings that trim to nothing are dropped, and
    // duplicates are kept.
    if (!value.is_array()) return toolport::unexpected(std::string(key) + " must be an array of paths");
    std::vector<std::string> paths;
    for (const auto& element : value) {
        if (!element.is_string()) return toolport::unexpected(std::string(key) + " must contain only path strings");
        std::string path = toolport::trim(element.get_ref<const std::string&>());
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

namespace {

// The path's components, without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

}  // namespace

bool covers(const std::vector<fs::path>& roots, const fs::path& path) {
    // Comparing components, not characters, keeps /srv/a from covering /srv/ab while it still
    // covers /srv/a/b and /srv/a/.
    const auto target = components(path);
    for (const auto& root : roots) {
        const auto prefix = components(root);
        // An empty root covers nothing; "/" has the single component "/" and so covers every
        // absolute path.
        if (prefix.empty() || prefix.size() > target.size()) continue;
        bool match = true;
        for (std::size_t i = 0; i < prefix.size() && match; ++i) match = prefix[i] == target[i];
        if (match) return true;
    }
    return false;
}

std::string too_long(std::string_view path) {
    if (path.size() <= longest_path) return "";
    return "the path is " + std::to_string(path.size()) + " bytes long; the system resolves at most " +
           std::to_string(longest_path);
}

fs::path resolve_canonical(const fs::path& path) {
    // The length test comes first because each component below costs a full canonical call on the
    // prefix so far.
    if (path.native().size() > longest_path) return path;
    fs::path result;
    for (const auto& part : path) {
        if (part.empty() || part == ".") continue;
        // A ".." drops the last component of what is already resolved, so it climbs out of a
        // link's target: with /t/l linking to /v/y, /t/l/../x gives /v/x. At the root it stays
        // put.
        if (part == "..") {
            if (result.has_relative_path()) result = result.parent_path();
            continue;
        }
        result /= part;
        if (part == "/") continue;
        std::error_code ec;
        auto canonical = fs::canonical(result, ec);
        // Once a prefix is missing, canonical fails and every later component is joined lexically.
        if (!ec) result = std::move(canonical);
    }
    return result;
}

namespace {

struct CivilDate {
    std::int64_t year;
    unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date, on 400-year eras
// whose years begin in March, so that the leap day ends each year.
CivilDate civil_from_days(std::int64_t days) {
    // For day 0 this gives era 4, day_of_era 135080, year_of_era 369, day_of_year 306 and
    // march_month 10, which is day 1 of month 1 of 1970.
    days += 719468;  // from 1970-01-01 to 0000-03-01
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;                                          // [0, 146096]
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;  // [0, 399]
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
    const std::int64_t march_month = (5 * day_of_year + 2) / 153;                                 // [0, 11]
    const auto day = static_cast<unsigned>(day_of_year - (153 * march_month + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(march_month < 10 ? march_month + 3 : march_month - 9);
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // Rounds toward minus infinity: floor_div(-1, 86400) is -1, where -1 / 86400 is 0.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string format_rfc3339(std::int64_t seconds, std::uint32_t millis) {
    // For seconds -1, days is -1 and in_day goes from -1 to 86399, so the text reads 23:59:59 on
    // the day before the epoch.
    const std::int64_t days = floor_div(seconds, 86400);
    std::int64_t in_day = seconds % 86400;  // no multiplication: days * 86400 overflows near INT64_MIN
    if (in_day < 0) in_day += 86400;
    const CivilDate date = civil_from_days(days);
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02d:%02d:%02d.%03uZ", static_cast<long long>(date.year),
                  date.month, date.day, static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                  static_cast<int>(in_day % 60), millis);
    return buffer;
}

Now now() {
    using namespace std::chrono;
    // A clock before 1970 reads as the epoch, in the text as in the seconds.
    const auto nanos = std::max<std::int64_t>(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count(), 0);
    const std::int64_t seconds = floor_div(nanos, 1'000'000'000);
    // The remainder is under one second, so millis lies in 0..999 and fits the three digits
    // written.
    const auto millis = static_cast<std::uint32_t>((nanos - seconds * 1'000'000'000) / 1'000'000);
    const double real = static_cast<double>(nanos) / 1e9;
    return {format_rfc3339(seconds, millis), real};
}

}  // namespace fleet
