#include "Sonavox/ASR/Canary/CanaryKeywordBooster.hpp"

#include <gtest/gtest.h>

#include "tests/support/CodedCtc.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {

void PrintTo(const CanaryKeywordBooster::Result& result, std::ostream* out) {
    *out << "\"" << result.text << "\" detected " << ::testing::PrintToString(result.detected) << " applied "
         << ::testing::PrintToString(result.applied);
}

namespace {

using testsupport::CodedCtc;
using testsupport::CodedSpeech;
using Result = CanaryKeywordBooster::Result;

// Coded CTC models: each spoken stretch is heard exactly, as in a real recording of those words.
class CanaryKeywordBoosterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new testsupport::TemporaryDirectory;
        models_ = new CtcModels(ctc.load(folder_->path()));
    }
    static void TearDownTestSuite() {
        delete models_;
        delete folder_;
    }

    static CanaryKeywordBooster booster(float minSimilarity = 0.6f, float maxSimilarity = 0.97f, bool insertOnMiss = false) {
        return {CtcKeywordSpotter(*models_, ctc.blankId()),
                std::make_shared<const CtcTokenizer>(CtcTokenizer::load(folder_->path())),
                {-3.0f, minSimilarity, maxSimilarity, insertOnMiss, -3.0f}};
    }

    // `quietBefore` frames, the spoken words, quiet up to `total` frames (0.08 s each).
    static std::vector<float> audio(const std::string& spoken, int quietBefore = 2, int total = 40) {
        CodedSpeech speech;
        speech.quiet(quietBefore);
        for (const int id : ctc.ids(spoken)) speech.token(id);
        speech.quiet(total - speech.frameCount());
        return speech.samples();
    }

    static CustomVocabularyContext vocabulary(const std::vector<std::string>& texts) {
        std::vector<CustomVocabularyTerm> terms;
        for (const auto& text : texts) terms.emplace_back(text);
        return {std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3};
    }

    static inline const CodedCtc ctc{64};
    static inline testsupport::TemporaryDirectory* folder_ = nullptr;
    static inline CtcModels* models_ = nullptr;
};

TEST_F(CanaryKeywordBoosterTest, ReplacesTheStretchMostLikeASpottedTerm) {
    struct Case {
        std::string transcript;
        std::string spoken;
        std::vector<std::string> terms;
        Result expected;
    };
    const std::vector<Case> cases = {
        {"we run cubernetes, today", "kubernetes", {"Kubernetes"}, {"we run Kubernetes today", {"Kubernetes"}, {"Kubernetes"}}},
        {"ask  the database teem ", "database team", {"Database team"},
         {"ask the Database team", {"Database team"}, {"Database team"}}},
        // Present in another case or inside a longer word: detected, left alone, spaces re-joined.
        {" we run  KUBERNETES", "kubernetes", {"Kubernetes"}, {"we run KUBERNETES", {"Kubernetes"}, {}}},
        {"superkubernetesx", "kubernetes", {"Kubernetes"}, {"superkubernetesx", {"Kubernetes"}, {}}},
        // Nothing heard: the transcript exactly as it was.
        {" we  run ", "kubernetes", {"Velodrin"}, {" we  run ", {}, {}}},
        // One spelling per lower-cased text; a longer term first, then a weaker one already written.
        {"cubernetes", "kubernetes", {"Kubernetes", "KUBERNETES"}, {"Kubernetes", {"Kubernetes"}, {"Kubernetes"}}},
        {"kubernetis cluster", "kubernetes cluster", {"Kubernetes", "Kubernetes cluster"},
         {"Kubernetes cluster", {"Kubernetes", "Kubernetes cluster"}, {"Kubernetes cluster"}}},
    };
    const auto b = booster();
    for (const auto& c : cases) {
        EXPECT_EQ(b.boost(c.transcript, audio(c.spoken), vocabulary(c.terms)), c.expected) << c.transcript;
    }
}

TEST_F(CanaryKeywordBoosterTest, SimilarityBoundsAndInsertion) {
    const auto heard = audio("kubernetes", 20, 40);  // starts at half of the 3.2 s
    const auto terms = vocabulary({"Kubernetes"});
    // "cubernetes" is 0.9 like the term.
    EXPECT_EQ(booster(0.9f).boost("run cubernetes", heard, terms).text, "run Kubernetes");
    EXPECT_EQ(booster(0.91f).boost("run cubernetes", heard, terms).text, "run cubernetes");
    // At the maximum the stretch already says the term: no replacement, and no second copy.
    EXPECT_EQ(booster(0.5f, 0.9f, true).boost("run cubernetes", heard, terms),
              (Result{"run cubernetes", {"Kubernetes"}, {}}));
    // A miss is inserted where it was heard: half way into ten words is before the sixth.
    EXPECT_EQ(booster(0.95f, 0.97f, true).boost("a b c d e f g h i j", heard, terms).text, "a b c d e Kubernetes f g h i j");
    EXPECT_EQ(booster(0.95f, 0.97f, true).boost("a", audio("kubernetes", 24, 40), terms).text, "a Kubernetes");
    EXPECT_EQ(booster(0.95f, 0.97f, true).boost("", heard, terms), (Result{"", {"Kubernetes"}, {}}));
}

}  // namespace
}  // namespace sonavox
