// Ref resolution over a small in-memory goal table: any ref either names one
// of the ids, names none, or is refused as ambiguous.
#include <algorithm>
#include <cstdlib>

#include "harness.hpp"
#include "ledger/refs.hpp"

namespace {

// Two ids share their first eight hex characters, one differs from another only in case and one
// hex digit, and there is a short, an empty and a non-hex id, so prefix, case and ambiguity rules
// all get exercised.
const std::vector<std::string> ids{
    "3f2a9c1e-0b4d-4e8a-9c21-7d5e6fa00b01", "3f2a9c1e-77aa-4bbb-8ccc-000000000002",
    "a1b2c3d4-e5f6-4711-8899-aabbccddeeff", "A1B2C3D5-0000-4000-8000-000000000000", "short", "FP-3F2A9C1E", ""};

// Built once, on first call: the table holds exactly `ids`, and any failure while building aborts,
// since later checks would compare against a wrong table.
sqlite::Connection& scratch_ledger() {
    static sqlite::Connection db = [] {
        auto opened = sqlite::Connection::open(":memory:", sqlite::read_write | sqlite::create);
        if (!opened || !opened->exec("CREATE TABLE project_goals(id TEXT PRIMARY KEY)")) std::abort();
        for (const auto& id : ids) {
            auto insert = opened->prepare("INSERT INTO project_goals(id) VALUES (?1)");
            if (!insert || !insert->bind_text(1, id) || !insert->run()) std::abort();
        }
        return std::move(*opened);
    }();
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view ref = fuzz::bytes(data, size);
    auto resolved = ledger::resolve_ref(scratch_ledger(), "project_goals", ref);
    if (resolved && *resolved && std::find(ids.begin(), ids.end(), **resolved) == ids.end()) std::abort();
    auto direct = ledger::match_ref(ids, ref);
    // The database lookup and the in-memory `match_ref` over the same list must agree exactly:
    // both succeed or both fail, with the same id or the same error.
    if (resolved.has_value() != direct.has_value()) std::abort();
    if (resolved ? *resolved != *direct : resolved.error() != direct.error()) std::abort();
    (void)ledger::work_ref(ref);
    return 0;
}
