#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <fstream>
#include <functional>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/LocalFormatter/ChatPrompt.hpp"
#include "ParlantoCore/LocalFormatter/FormatterWarmUpError.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace parlanto::core {
namespace {

using platform::concurrency::CancellationError;

const std::filesystem::path longPieceModel = std::filesystem::path(TINY_QWEN_MODEL_DIR) / "tiny-qwen-long.gguf";
const std::filesystem::path shortPieceModel = std::filesystem::path(TINY_QWEN_MODEL_DIR) / "tiny-qwen-short.gguf";

// An uptime clock that stands still until armed; once armed, its reads past the first `reads` lie
// `later` seconds on (by default beyond every deadline), and an action may run at one chosen read.
class ScriptedClock : public platform::concurrency::UptimeClock {
public:
    double now() const override {
        const int read = ++reads_;
        if (read == actionAt_ && action_) action_();
        return armed_ && read > normalReads_ ? 1000.0 + later_ : 1000.0;
    }
    void expireAfter(int reads, double later = 999'000) {
        reads_ = 0;
        normalReads_ = reads;
        later_ = later;
        armed_ = true;
    }
    void at(int read, std::function<void()> action) {
        reads_ = 0;
        actionAt_ = read;
        action_ = std::move(action);
    }

private:
    mutable std::atomic<int> reads_{0};
    std::atomic<bool> armed_{false};
    std::atomic<int> normalReads_{0};
    std::atomic<double> later_{0};
    int actionAt_ = 0;
    std::function<void()> action_;
};

// One generation thread, as the test machine is shared, and a clock that stands still, so that no
// deadline depends on how busy the machine is.
LocalFormatter::Options testOptions(const platform::concurrency::UptimeClock* clock = nullptr) {
    static const ScriptedClock frozen;
    LocalFormatter::Options options;
    options.clock = clock != nullptr ? clock : &frozen;
    options.activeProcessorCount = 3;
    return options;
}

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const VoiceError& error) {
        return error.text();
    } catch (const CancellationError&) {
        return "cancelled";
    }
    return "";
}

class LocalFormatterTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        formatter_ = new LocalFormatter(longPieceModel, testOptions());
        formatter_->prepare({});
    }
    static void TearDownTestSuite() {
        delete formatter_;
        formatter_ = nullptr;
    }
    static LocalFormatter* formatter_;
};

LocalFormatter* LocalFormatterTest::formatter_ = nullptr;

TEST_F(LocalFormatterTest, FormatsUnderTheGrammarIntoTheSectionsOwnWords) {
    const auto formatted = formatter_->format("hallo welt, was geht denn so", TextStyle::cleaned, "", {}, {});
    EXPECT_EQ(LocalFormatter::validate(formatted, "hallo welt, was geht denn so", {}, ""), formatted);
    EXPECT_EQ(formatted, platform::foundation::trimmingWhitespaceAndNewlines(formatted));
    EXPECT_EQ(formatted, formatter_->format("hallo welt, was geht denn so", TextStyle::cleaned, "", {}, {}));
}

TEST_F(LocalFormatterTest, QuotationMarksSurviveTheGrammarAndTheCheck) {
    const std::string section = "er sagte „hallo“ und ging";
    const auto formatted = formatter_->format(section, TextStyle::cleaned, "", {}, {});
    EXPECT_NE(formatted.find("allo“"), std::string::npos) << formatted;
    EXPECT_EQ(LocalFormatter::validate(formatted, section, {}, ""), formatted);
}

TEST_F(LocalFormatterTest, GrammarDropsFillersTheModelMayLeaveOut) {
    const auto formatted = formatter_->format("äh ich komme morgen ähm vorbei", TextStyle::email, "", {}, {});
    EXPECT_EQ(formatted.find("äh"), std::string::npos) << formatted;
    EXPECT_EQ(LocalFormatter::validate(formatted, "äh ich komme morgen ähm vorbei", {}, ""), formatted);
}

TEST_F(LocalFormatterTest, SectionsThatNeedNoModelOrNoFormatting) {
    LocalFormatter unprepared(longPieceModel, testOptions());
    for (auto* formatter : {formatter_, &unprepared}) {
        EXPECT_EQ(formatter->format(" \n\t", TextStyle::email, "", {}, {}), " \n\t");
        EXPECT_EQ(formatter->format("so  bleibt.es", TextStyle::original, "", {}, {}), "so  bleibt.es");
        EXPECT_EQ(formatter->format("Das ist gut,ja.", TextStyle::cleaned, "", {}, {}), "Das ist gut, ja.");
    }
    EXPECT_EQ(errorOf([&] { unprepared.format("das ist gut", TextStyle::cleaned, "", {}, {}); }),
              "Lokale Formatierung ist nicht vorbereitet");
}

TEST_F(LocalFormatterTest, PreparationFailuresLeaveNothingBehind) {
    testsupport::TemporaryDirectory folder;
    const auto garbage = folder.path() / "kaputt.gguf";
    std::ofstream(garbage) << "kein Modell";
    LocalFormatter missing(folder.path() / "fehlt.gguf", testOptions());
    EXPECT_EQ(errorOf([&] { missing.prepare({}); }), "Das lokale Formatierungsmodell fehlt");
    LocalFormatter broken(garbage, testOptions());
    EXPECT_EQ(errorOf([&] { broken.prepare({}); }), "Das Formatierungsmodell konnte nicht geladen werden");
    EXPECT_EQ(errorOf([&] { broken.format("das ist gut", TextStyle::cleaned, "", {}, {}); }),
              "Lokale Formatierung ist nicht vorbereitet");

    std::stop_source stop;
    stop.request_stop();
    LocalFormatter cancelled(longPieceModel, testOptions());
    EXPECT_EQ(errorOf([&] { cancelled.prepare(stop.get_token()); }), "cancelled");
}

TEST_F(LocalFormatterTest, PreparesOnceAndNeverAfterShutdown) {
    LocalFormatter formatter(longPieceModel, testOptions());
    testing::internal::CaptureStderr();
    formatter.prepare({});
    formatter.prepare({});
    formatter.format("hallo welt", TextStyle::chat, "", {}, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // llama.cpp's own log is silenced

    formatter.shutdown();
    EXPECT_EQ(errorOf([&] { formatter.prepare({}); }), "Lokale Formatierung ist beendet");
    EXPECT_EQ(errorOf([&] { formatter.format("hallo welt", TextStyle::chat, "", {}, {}); }),
              "Lokale Formatierung ist nicht vorbereitet");
    EXPECT_EQ(formatter.format("Hallo Welt.", TextStyle::chat, "", {}, {}), "Hallo Welt.");
}

TEST_F(LocalFormatterTest, OversizedSectionsAreRefusedBeforeDecoding) {
    std::string huge;
    for (int i = 0; i < 256; ++i) huge += "xqzvkwjbpyfgxqzvkwjbpyfgxqzvkwjbpyfgxqzv ";
    EXPECT_EQ(errorOf([&] { formatter_->format(huge, TextStyle::email, "", {}, {}); }),
              "Formatierungsabschnitt überschreitet den Modellkontext");
    EXPECT_EQ(errorOf([&] { formatter_->format(huge + "noch eins", TextStyle::email, "", {}, {}); }),
              "Der Abschnitt lässt sich nicht sicher auf seinen Wortlaut begrenzen");
}

TEST(LocalFormatterBudget, TextBeyondTheTokenBudgetIsIncomplete) {
    // The short-piece model spends one token per byte: 140 bytes need more than 140 ÷ 2 + 64.
    LocalFormatter formatter(shortPieceModel, testOptions());
    formatter.prepare({});
    std::string section;
    while (section.size() < 140) section += "alpha beta gamma delta ";
    EXPECT_EQ(errorOf([&] { formatter.format(section, TextStyle::email, "", {}, {}); }),
              "Lokale Formatierung lieferte einen unvollständigen Abschnitt");
    EXPECT_EQ(errorOf([&] { formatter.format("alpha beta", TextStyle::email, "", {}, {}); }), "");
}

// The prompt's tokens and the budget may fill the context to its last place, 4095 tokens, and no further.
TEST(LocalFormatterBudget, ThePromptAndTheBudgetMayFillTheContextExactly) {
    auto parameters = llama_model_default_params();
    parameters.vocab_only = true;
    const std::unique_ptr<llama_model, decltype(&llama_model_free)> counting(
        llama_model_load_from_file(shortPieceModel.c_str(), parameters), &llama_model_free);
    ASSERT_NE(counting, nullptr);
    const auto demand = [&](const std::string& section) {
        const auto prompt = chatPrompt(*counting, LocalFormatter::systemText(TextStyle::email),
                                       LocalFormatter::userText(section, "", {}));
        const auto budget = std::min(section.size() / 2, std::size_t{960}) + 64;
        return promptTokens(*llama_model_get_vocab(counting.get()), prompt).size() + budget;
    };
    // Sections near the context's end, one letter apart and with a few endings each, until one asks
    // for exactly 4095 places and one for 4096. Long words keep them below the grammar's 256 words.
    const std::string word = "alphabetagammadeltaepsilonzetaetathetaiota";
    std::string words;
    for (const int step : {16, 4, 1}) {
        std::string more;
        for (int count = 0; count < step; ++count) more += word + " ";
        while (demand(words + more + word) < 4075) words += more;
    }
    std::string fits;
    std::string beyond;
    for (std::string prefix = words + "e"; (fits.empty() || beyond.empty()) && demand(prefix) < 4100; prefix += "e") {
        for (const char* ending : {"", "a", " a"}) {
            const auto section = prefix + ending;
            ASSERT_EQ(FormattingGrammar::normalizeSpacing(section), section);
            const auto needed = demand(section);
            if (needed == 4095) fits = section;
            if (needed == 4096) beyond = section;
        }
    }
    ASSERT_FALSE(fits.empty()) << "no section asks for exactly 4095 places";
    ASSERT_FALSE(beyond.empty()) << "no section asks for exactly 4096 places";

    ScriptedClock clock;
    LocalFormatter formatter(shortPieceModel, testOptions(&clock));
    formatter.prepare({});
    // The section that fits goes on to its decode, which the clock then stops at once: the bound is
    // what is measured here, not the model's answer.
    for (const auto& [section, error] : {std::pair{beyond, "Formatierungsabschnitt überschreitet den Modellkontext"},
                                         std::pair{fits, "Lokale Formatierung hat das Zeitlimit erreicht"}}) {
        clock.expireAfter(1);
        EXPECT_EQ(errorOf([&] { formatter.format(section, TextStyle::email, "", {}, {}); }), error);
    }
}

TEST(LocalFormatterDeadline, TimeAndCancellationStopTheGeneration) {
    ScriptedClock clock;
    LocalFormatter formatter(longPieceModel, testOptions(&clock));
    formatter.prepare({});
    auto formatOnce = [&](std::stop_token stop = {}) {
        return errorOf([&] { formatter.format("hallo welt wie geht es", TextStyle::email, "", {}, stop); });
    };

    // Read 1 sets the deadline, read 2 is the check before the first prompt chunk.
    clock.expireAfter(1);
    EXPECT_EQ(formatOnce(), "Lokale Formatierung hat das Zeitlimit erreicht");
    clock.expireAfter(2);  // first noticed by the abort callback inside the decode
    EXPECT_EQ(formatOnce(), "Lokale Formatierung wurde abgebrochen");

    clock.expireAfter(1'000'000);
    std::stop_source stop;
    clock.at(3, [&] { stop.request_stop(); });  // the task is cancelled while the prompt decodes
    EXPECT_EQ(formatOnce(stop.get_token()), "Lokale Formatierung wurde abgebrochen");
    EXPECT_EQ(formatOnce(stop.get_token()), "cancelled");

    clock.at(0, {});
    EXPECT_EQ(formatOnce(), "");  // nothing stays broken
}

// The warm-up, the first generation after a load, is slow on a busy machine: it has a minute where a
// formatting has 8 s. One that fails leaves nothing loaded, says so by its type, and a later
// preparation starts afresh.
TEST(LocalFormatterDeadline, TheWarmUpHasAMinute) {
    ScriptedClock clock;
    LocalFormatter formatter(longPieceModel, testOptions(&clock));
    clock.expireAfter(1, 59);  // every check after the deadline was set finds 59 s gone
    EXPECT_EQ(errorOf([&] { formatter.prepare({}); }), "");
    clock.expireAfter(1, 9);
    EXPECT_EQ(errorOf([&] { formatter.format("hallo welt wie geht es", TextStyle::email, "", {}, {}); }),
              "Lokale Formatierung hat das Zeitlimit erreicht");

    LocalFormatter stuck(longPieceModel, testOptions(&clock));
    clock.expireAfter(1, 60);
    try {
        stuck.prepare({});
        ADD_FAILURE() << "a warm-up past its minute prepared the formatter";
    } catch (const FormatterWarmUpError& error) {
        EXPECT_EQ(error.text(), "Lokale Formatierung hat das Zeitlimit erreicht");
    }
    EXPECT_EQ(errorOf([&] { stuck.format("hallo welt wie geht es", TextStyle::email, "", {}, {}); }),
              "Lokale Formatierung ist nicht vorbereitet");
    clock.expireAfter(1'000'000);
    EXPECT_EQ(errorOf([&] { stuck.prepare({}); }), "");
    EXPECT_EQ(errorOf([&] { stuck.format("hallo welt wie geht es", TextStyle::email, "", {}, {}); }), "");
}

TEST(LocalFormatterRealModel, FormatsGermanDictation) {
    const char* path = std::getenv("PARLANTO_FORMATTER_MODEL");
    if (path == nullptr) GTEST_SKIP() << "PARLANTO_FORMATTER_MODEL names no GGUF model";
    LocalFormatter formatter(path);
    formatter.prepare({});
    const std::string section = "äh ich wollte fragen ob wir uns morgen um drei im büro treffen können";
    const auto formatted = formatter.format(section, TextStyle::cleaned, "", {}, {});
    EXPECT_EQ(LocalFormatter::validate(formatted, section, {}, ""), formatted);
    EXPECT_TRUE(formatted.starts_with("Ich")) << formatted;
}

// Confined to one processor (as by taskset or a container's CPU set), the formatter counts that
// one, not the machine's, and runs one generation thread instead of waiting threads.
TEST(LocalFormatterOptions, CountOnlyTheProcessorsTheProcessMayRunOn) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const auto confined = LocalFormatter::Options{}.activeProcessorCount;
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(confined, 1u);
    EXPECT_EQ(LocalFormatter::Options{}.activeProcessorCount, static_cast<unsigned>(CPU_COUNT(&allowed)));
}

}  // namespace
}  // namespace parlanto::core
