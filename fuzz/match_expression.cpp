// The vault's FTS5 match expression: for any query, FTS5 accepts what it
// builds, so no operator, column filter or quote of the caller's gets through.
#include <cstdlib>

#include "harness.hpp"
#include "knowledge/vault.hpp"
#include "sqlite/sqlite.hpp"

namespace {

sqlite::Connection& notes_index() {
    static sqlite::Connection db = [] {
        auto opened = sqlite::Connection::open(":memory:", sqlite::read_write | sqlite::create);
        if (!opened || !opened->exec("CREATE VIRTUAL TABLE notes USING fts5(title, body);"
                                     "INSERT INTO notes VALUES ('Café notes', 'naïve résumé of the ledger');"))
            std::abort();
        return std::move(*opened);
    }();
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query = fuzz::bytes(data, size);
    const std::string expression = knowledge::match_expression(query);
    if (toolport::valid_utf8(query) && !toolport::valid_utf8(expression)) std::abort();
    if (expression.empty()) return 0;
    auto stmt = notes_index().prepare("SELECT count(*) FROM notes WHERE notes MATCH ?1");
    if (!stmt || !stmt->bind_text(1, expression)) std::abort();
    if (!stmt->step()) std::abort();  // a syntax error: the caller reached FTS5's grammar
    return 0;
}
