#include "ledger/refs.hpp"

#include <algorithm>

#include "fleet/text/ascii.hpp"
#include "ledger/store.hpp"

namespace ledger {

std::string work_ref(std::string_view id) {
    std::string ref = "FP-";
    for (char c : id) {
        // Eleven characters is "FP-" plus eight: id "a1b2-c3d4-e5f6" gives "FP-A1B2C3D4", with the
        // dashes skipped.
        if (ref.size() == 11) break;
        if (fleet::is_ascii_alnum(c)) ref += fleet::ascii_upper(c);
    }
    return ref;
}

toolport::Result<std::optional<std::string>> match_ref(const std::vector<std::string>& ids, std::string_view ref) {
    // Leading "FP-" or "fp-" prefixes are dropped, so "fp-ab12" and "AB12" ask the same question.
    std::string_view rest = ref;
    while (rest.starts_with("FP-")) rest.remove_prefix(3);
    while (rest.starts_with("fp-")) rest.remove_prefix(3);
    const std::string query = fleet::to_ascii_upper(rest);
    // An empty query is a prefix of every id: it names the only row of a
    // one-row table and is ambiguous otherwise.

    for (const auto& id : ids)
        if (id.size() == ref.size() && fleet::equals_ignore_ascii_case(id, ref)) return id;

    // A ref equal to a whole id was answered above. Here an id matches when its ref body equals
    // the query or its dashless uppercase form starts with it, so the query "AB12" matches
    // "ab12cd34-ef56".
    std::vector<const std::string*> matches;
    for (const auto& id : ids) {
        std::string bare;
        bare.reserve(id.size());
        for (char c : id)
            if (c != '-') bare += fleet::ascii_upper(c);
        if (std::string_view(work_ref(id)).substr(3) == query || bare.starts_with(query)) matches.push_back(&id);
    }
    if (matches.empty()) return std::optional<std::string>{};
    if (matches.size() == 1) return std::optional<std::string>{*matches.front()};
    return toolport::unexpected("ambiguous ref '" + std::string(ref) + "' matches " + std::to_string(matches.size()) +
                           " items");
}

toolport::Result<std::optional<std::string>> resolve_ref(sqlite::Connection& db, std::string_view table,
                                                         std::string_view ref) {
    // Rows whose id reads as no text are left out. A prepare or scan failure comes back as its
    // failure text.
    auto stmt = db.prepare(std::string(sql::ids_from) + std::string(table));
    if (!stmt) return toolport::unexpected(std::move(stmt.error()));
    std::vector<std::string> ids;
    auto scanned = stmt->each_row([&](const sqlite::Statement& row) {
        if (auto id = row.text(0)) ids.push_back(std::move(*id));
    });
    if (!scanned) return toolport::unexpected(std::move(scanned.error()));
    return match_ref(ids, ref);
}

}  // namespace ledger
