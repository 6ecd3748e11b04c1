/*
 * Checks where the French converter takes a word's pronunciation from, and when it turns to the
 * caller's fallback. Several cases pair a small lexicon with a scripted fallback that records its
 * questions, so both the phonemes and the exact list of words that reached the fallback can be
 * compared. The concurrency case counts calls in a lambda instead, because their number depends on
 * how the threads interleave.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/French/FrenchG2P.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sonavox {
namespace {

// A fallback that answers from a script and records every word it is asked.
class ScriptedFallback {
public:
    using Answers = std::map<std::string, std::optional<std::string>>;

    explicit ScriptedFallback(Answers answers) : answers_(std::move(answers)) {}

    // The function returned keeps a pointer to this object, so the fallback has to outlive the
    // FrenchG2P built from it; the tests declare it first, which destroys it last.
    FrenchG2P::Fallback function() {
        return [this](const std::string& word) -> std::optional<std::string> {
            {
                // The lock covers the record alone: answers_ is const and can be read by several
                // threads without it.
                const std::lock_guard lock(mutex_);
                asked_.push_back(word);
            }
            const auto found = answers_.find(word);
            // A word missing from the script throws, while one scripted as nullopt is a regular
            // answer without phonemes. The word is already recorded here, so asked() lists failed
            // questions too.
            if (found == answers_.end()) throw std::runtime_error("no answer for " + word);
            return found->second;
        };
    }

    std::vector<std::string> asked() const {
        const std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    const Answers answers_;
    mutable std::mutex mutex_;
    std::vector<std::string> asked_;
};

DozidiZuzLexicon lexicon() {
    DozidiZuzLexicon lexicon;
    // The entry for est differs from its citation form ɛ, which shows a test which table answered.
    lexicon.lower = {{"le", "lə"}, {"chat", "ʃa"}, {"est", "ɛt"}, {"noir", "nwˈaʁ"}, {"héros", "eʁo"}, {"les", "le"}};
    lexicon.caseSensitive = {{"Paris", "paʁi"}};
    lexicon.hAspireWords = {"héros"};
    return lexicon;
}

TEST(FrenchG2P, LookupOrderCitationCaseSensitiveThenLower) {
    const auto words = lexicon();
    const auto est = FrenchG2P::lookup("est", words);
    ASSERT_TRUE(est);
    EXPECT_EQ(est->kind, FrenchPhonology::Pronunciation::Kind::ipa);
    EXPECT_EQ(est->phonemes, "ɛ") << "citation forms come before the lexicon";
    EXPECT_EQ(FrenchG2P::lookup("Paris", words)->phonemes, "paʁi");
    const auto heros = FrenchG2P::lookup("héros", words);
    EXPECT_EQ(heros->kind, FrenchPhonology::Pronunciation::Kind::entry);
    EXPECT_TRUE(heros->hAspire);
    EXPECT_FALSE(FrenchG2P::lookup("chat", words)->hAspire);
    EXPECT_FALSE(FrenchG2P::lookup("chien", words));
    EXPECT_EQ(FrenchG2P::citationOverrides().size(), 18U);
}

TEST(FrenchG2P, KnownWordsNeverCallTheFallback) {
    ScriptedFallback fallback(ScriptedFallback::Answers{});
    FrenchG2P g2p(lexicon(), fallback.function());
    EXPECT_EQ(g2p.phonemize("Le chat est noir."), "lə ʃˈa ɛ nwˈaʁ.");
    EXPECT_EQ(g2p.phonemize("Est"), "ˈɛ");
    EXPECT_TRUE(fallback.asked().empty());
}

TEST(FrenchG2P, FallbackAskedOncePerLetterWordAndEmptyAnswersCached) {
    ScriptedFallback fallback(ScriptedFallback::Answers{{"chien", "ʃjɛ̃"}, {"vis", std::nullopt}, {"à", "a"}, {"xyz", std::nullopt}});
    FrenchG2P g2p(lexicon(), fallback.function());
    EXPECT_EQ(g2p.phonemize("le chien"), "lə ʃjˈɛ̃");
    EXPECT_EQ(g2p.phonemize("vis-à-vis xyz"), "ˈa");
    EXPECT_EQ(g2p.phonemize("chien vis xyz, vis-à-vis"), "ʃjˈɛ̃ , ˈa") << "words without phonemes keep their spaces";
    // vis occurs five times in these calls and is asked once, so nullopt is cached like an answer
    // with phonemes.
    EXPECT_EQ(fallback.asked(), (std::vector<std::string>{"chien", "vis", "à", "xyz"}));
}

TEST(FrenchG2P, AFallbackErrorEndsTheCallAndKeepsEarlierAnswers) {
    ScriptedFallback fallback(ScriptedFallback::Answers{{"chien", "ʃjɛ̃"}});
    FrenchG2P g2p(lexicon(), fallback.function());
    // chien is answered before loup throws. That answer stays cached, so the next call asks
    // nothing.
    EXPECT_THROW(g2p.phonemize("chien loup"), std::runtime_error);
    EXPECT_EQ(g2p.phonemize("chien"), "ʃjˈɛ̃");
    EXPECT_EQ(fallback.asked(), (std::vector<std::string>{"chien", "loup"}));
}

TEST(FrenchG2P, ConcurrentCallsShareTheCacheWithoutHoldingALockOverTheFallback) {
    std::atomic<int> calls{0};
    FrenchG2P g2p(lexicon(), [&](const std::string& word) -> std::optional<std::string> {
        ++calls;
        // Yielding widens the gap between asking and storing, in which the other thread can ask
        // for the same word.
        std::this_thread::yield();
        return word == "loup" ? std::optional<std::string>("lu") : std::nullopt;
    });
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < 2; ++thread) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) EXPECT_EQ(g2p.phonemize("le loup mange"), "lə lˈu");
        });
    }
    // Destroying a jthread joins it, so the counter is final from here on.
    threads.clear();
    EXPECT_GE(calls.load(), 2);
    // Only loup and mange are missing from the lexicon, which gives the lower bound of 2. Both
    // threads may miss both words before an answer is stored, so 2 × 2 = 4 is the most that 40
    // calls can cause.
    EXPECT_LE(calls.load(), 4) << "each word asked once, twice at most when two calls interleave";
}

}  // namespace
}  // namespace sonavox
