// A Wispr Flow import over a large dictionary: the first import into an empty dictionary, and a
// repeated import where every row meets the entry it created before.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>

#include "ParlantoCore/Migration/WisprMigrationService.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using namespace parlanto::core;

// Fills a new SQLite file with `rows` entries whose ids and phrases are all distinct, which is
// what lets WisprImport expect exactly `rows` dictionary entries.
void writeDatabase(const std::filesystem::path& path, int rows) {
    sqlite3* database = nullptr;
    sqlite3_open(path.c_str(), &database);
    // The batch ends in BEGIN, so all inserts share one transaction until the COMMIT below;
    // otherwise each insert would commit on its own. The journal mode comes first because it
    // cannot switch to WAL inside a transaction.
    sqlite3_exec(database,
                 "PRAGMA journal_mode=WAL; CREATE TABLE Dictionary (id, phrase, replacement, isDeleted, isSnippet, "
                 "replacementHtml); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(database, "INSERT INTO Dictionary VALUES (?, ?, ?, 0, 0, NULL)", -1, &insert, nullptr);
    for (int row = 0; row < rows; ++row) {
        const auto id = std::to_string(1'000'000 + row);
        const auto phrase = "Fachbegriff " + std::to_string(row);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, phrase.c_str(), -1, SQLITE_TRANSIENT);
        if (row % 4 == 0) {
            // The temporary string dies at the end of this statement, before sqlite3_step runs, so
            // SQLITE_TRANSIENT must make SQLite take a copy.
            sqlite3_bind_text(insert, 3, ("Ersetzung " + std::to_string(row)).c_str(), -1, SQLITE_TRANSIENT);
        } else {
            // Bindings survive sqlite3_reset: without this null, row 1 would repeat the
            // replacement of row 0.
            sqlite3_bind_null(insert, 3);
        }
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    sqlite3_finalize(insert);
    sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(database);
}

void WisprImport(benchmark::State& state, bool repeated) {
    const testsupport::TemporaryDirectory folder;
    const auto rows = static_cast<int>(state.range(0));
    writeDatabase(folder / "flow.sqlite", rows);
    const WisprMigrationService service(folder / "config.json", folder / "flow.sqlite");
    std::FILE* config = std::fopen((folder / "config.json").c_str(), "w");
    std::fputs(R"({"prefs": {"user": {"selectedLanguages": ["de"]}}})", config);
    std::fclose(config);
    const auto first = service.apply(ExportDocument(), MigrationProvenance());
    // Mixing a member with a fresh object makes the conditional yield a temporary, which the const
    // reference keeps alive through the loop.
    const auto& document = repeated ? first.document : ExportDocument();
    const auto& provenance = repeated ? first.provenance : MigrationProvenance();
    for (auto _ : state) {
        // The result is never fed back, so each iteration starts from the same input.
        const auto application = service.apply(document, provenance);
        // A repeated import meets its own entries and adds none.
        if (application.document.dictionary.size() != static_cast<std::size_t>(rows)) {
            state.SkipWithError("wrong dictionary size");
            break;
        }
    }
    // Reports throughput per row: 20 iterations over 1,000 rows count as 20,000 items.
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_WisprFirstImport(benchmark::State& state) { WisprImport(state, false); }
void BM_WisprRepeatedImport(benchmark::State& state) { WisprImport(state, true); }

BENCHMARK(BM_WisprFirstImport)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WisprRepeatedImport)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
