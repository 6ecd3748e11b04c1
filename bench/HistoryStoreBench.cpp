// The history store on a database of 100,000 dictations: an insert, the first list page, a search
// page (a frequent and a rare word) and the statistics of 30 days and of all time. The database is
// filled once through the store on tmpfs (no waiting on 100,000 fsyncs), then copied to a file in
// the temporary folder, where every benchmark runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "ParlantoCore/History/HistoryStore.hpp"
#include "platform/Foundation/Calendar.hpp"

namespace {

using namespace parlanto::core;

constexpr int entryCount = 100'000;
// Seconds since 1970, fixed instead of read from the clock, so that the entries' times and the
// 30-day window stay in the same relation in every run.
constexpr double now = 1'780'000'000;

HistoryEntry syntheticEntry(std::mt19937& random, double createdAt) {
    static const std::vector<std::string> words{
        "und", "die", "der", "ich", "nicht", "das", "ist", "wir", "auf", "mit", "für", "Projekt", "heute", "morgen",
        "Bericht", "schicken", "Kunden", "Besprechung", "noch", "einmal", "genau", "also", "Termin", "Angebot",
        "prüfen", "über", "Straße", "Köln", "wichtig", "Frage", "Rechnung", "Ärger", "Übergabe", "Mittwoch"};
    static const std::vector<std::pair<std::string, std::string>> apps{
        {"org.gnome.TextEditor", "Texteditor"}, {"org.mozilla.firefox", "Firefox"},
        {"org.mozilla.Thunderbird", "Thunderbird"}, {"org.kde.kate", "Kate"},
        {"com.slack.Slack", "Slack"}, {"org.libreoffice.LibreOffice.writer", "LibreOffice Writer"}};
    std::string text;
    // 8 to 67 words. The lower bound is what runStatistics checks against, so lowering it means
    // changing that check too.
    const int length = 8 + static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) text += (i ? " " : "") + words[random() % words.size()];
    // About 100 of the 100,000 entries get this word, which no other text contains. It is what the
    // rare-word search finds.
    if (random() % 1000 == 0) text += " Zebrastreifen";
    const auto& app = apps[random() % apps.size()];
    // One entry in ten has no app. The one flag decides both the identifier and the name, so they
    // are present or absent together.
    const bool known = random() % 10 != 0;
    return HistoryEntry(DictationResult{{}, text, text, false, 0.4 * length, random() % 50 != 0}, createdAt,
                        TextStyle::original, known ? std::optional(app.first) : std::nullopt,
                        known ? std::optional(app.second) : std::nullopt, DeliveryStatus::confirmed,
                        random() % 10 == 0, random() % 50 == 0 ? std::optional(createdAt + 60) : std::nullopt);
}

std::filesystem::path temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    return tmp && *tmp ? tmp : "/tmp";
}

// Two years of dictations, about 137 a day, 2 % in the trash and 2 % incomplete.
const std::filesystem::path& database() {
    // The first caller fills the database and later ones only get the path. The benchmarks call
    // this before their loops, so the filling is never timed.
    static const std::filesystem::path url = [] {
        // The process id keeps two runs at the same time from sharing a database.
        const auto name = "parlanto-history-bench-" + std::to_string(::getpid());
        const std::filesystem::path scratch =
            std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm") : temporaryFolder();
        const auto filled = scratch / name / "history.sqlite";
        {
            // The inner block closes the store before the copy. Only this one file is copied, and
            // SQLite may keep recent changes in files beside it while the database is open.
            HistoryStore store(filled);
            std::mt19937 random(5);
            // Two years are 63,072,000 s, so the entries lie 630.72 s apart, from `now - span` up
            // to just before `now`.
            const double span = 2 * 365 * 86'400.0;
            for (int index = 0; index < entryCount; ++index)
                store.insert(syntheticEntry(random, now - span + span * index / entryCount));
        }
        const auto copy = temporaryFolder() / name / "history.sqlite";
        std::filesystem::create_directories(copy.parent_path());
        std::filesystem::copy_file(filled, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove_all(filled.parent_path());
        std::atexit([] { std::filesystem::remove_all(database().parent_path()); });
        return copy;
    }();
    return url;
}

// Each insert is its own transaction, committed to the file on disk (fsync included).
void BM_Insert(benchmark::State& state) {
    HistoryStore store(database());
    std::mt19937 random(9);
    // New entries start one second after `now` and so are newer than the filled ones.
    double createdAt = now;
    for (auto _ : state) {
        if (!store.insert(syntheticEntry(random, createdAt += 1))) {
            state.SkipWithError("insert failed");
            break;
        }
    }
}
// The fixed count limits what this benchmark adds to the shared database to 200 rows. Those that
// run after it read these rows as well.
BENCHMARK(BM_Insert)->Unit(benchmark::kMillisecond)->Iterations(200);

bool containsIgnoringCase(std::string text, std::string word) {
    for (auto* s : {&text, &word})
        for (auto& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find(word) != std::string::npos;
}

// A full page (or all there is) of entries outside the trash that match the filter.
bool rightPage(const HistoryPage& page, const HistoryFilter& filter) {
    // With a total of 1,200 the page must hold 50 entries, with a total of 30 exactly 30. A total
    // of zero fails, so a filter used here must match something.
    if (page.total <= 0 || page.entries.size() != static_cast<std::size_t>(std::min<std::int64_t>(50, page.total))) return false;
    return std::all_of(page.entries.begin(), page.entries.end(), [&](const HistoryEntry& entry) {
        return !entry.deletedAt && (!filter.favoritesOnly || entry.favorite) && containsIgnoringCase(entry.text, filter.search);
    });
}

void runPage(benchmark::State& state, const HistoryFilter& filter) {
    HistoryStore store(database());
    // An untimed first call, so that one-off costs of the first query stay out of the measurement.
    store.page(filter, 50, 0);
    for (auto _ : state) {
        const HistoryPage page = store.page(filter, 50, 0);
        if (!rightPage(page, filter)) {
            state.SkipWithError("wrong page");
            break;
        }
    }
    state.counters["total"] = static_cast<double>(store.page(filter, 50, 0).total);
}

void BM_FirstPage(benchmark::State& state) { runPage(state, {}); }
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);

// The values are positional and the last two are both bool, so swapping those fields in
// HistoryFilter would still compile but change the query.
void BM_FavouritesPage(benchmark::State& state) { runPage(state, {"", std::nullopt, true, false}); }
BENCHMARK(BM_FavouritesPage)->Unit(benchmark::kMillisecond);

// The texts contain "Bericht", so capitals here also test that the search ignores case. Well over
// half of the entries match.
void BM_SearchPageFrequentWord(benchmark::State& state) { runPage(state, {"BERICHT"}); }
BENCHMARK(BM_SearchPageFrequentWord)->Unit(benchmark::kMillisecond);

// Matches only as the beginning of "Zebrastreifen", so the search has to find parts of words.
void BM_SearchPageRareWord(benchmark::State& state) { runPage(state, {"zebra"}); }
BENCHMARK(BM_SearchPageRareWord)->Unit(benchmark::kMillisecond);

void runStatistics(benchmark::State& state, std::optional<double> since) {
    HistoryStore store(database());
    // A named time zone makes the day boundaries independent of the machine's own setting.
    const platform::foundation::Calendar calendar("Europe/Berlin");
    for (auto _ : state) {
        const HistoryStatistics statistics = store.statistics(since, now, calendar);
        // Every dictation has at least eight words.
        if (statistics.dictations <= 0 || statistics.words < 8 * statistics.dictations) {
            state.SkipWithError("implausible statistics");
            break;
        }
    }
}

// At about 137 dictations a day, the window holds some 4,100 of the filled entries.
void BM_Statistics30Days(benchmark::State& state) { runStatistics(state, now - 30 * 86'400.0); }
BENCHMARK(BM_Statistics30Days)->Unit(benchmark::kMillisecond);

void BM_StatisticsAllTime(benchmark::State& state) { runStatistics(state, std::nullopt); }
BENCHMARK(BM_StatisticsAllTime)->Unit(benchmark::kMillisecond);

}  // namespace
