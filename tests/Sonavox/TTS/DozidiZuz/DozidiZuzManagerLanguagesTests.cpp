/*
 * Runs text through each language's front end and on through coded models, whose audio carries the
 * phoneme ids so that a test can read back what was spoken. The fixture writes the models,
 * dictionaries and lexicons to disk and builds a manager on them. Tests then call
 * synthesizeDetailed() for the whole path or resolveFrontend() for the text step alone. Files are
 * removed or replaced only after the manager is built, because building it writes them.
 */
#include <gtest/gtest.h>

#include "Sonavox/Shared/Download/AssetDownloader.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzManager.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseCutlet.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"
#include "Sonavox/TTS/G2P/G2PModel.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"
#include "tests/Sonavox/TTS/DozidiZuz/Assets/KokoroHubTest.hpp"
#include "tests/support/CodedG2P.hpp"
#include "tests/support/CodedKokoro.hpp"
#include "tests/support/JapaneseAssetFolder.hpp"
#include "tests/support/PinyinDictionaryFiles.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using testsupport::CodedKokoro;
using Resolution = DozidiZuzManager::FrontendResolution;

// The ids the coded audio carries, each once.
std::vector<std::int32_t> spokenIds(const std::vector<float>& samples) {
    // An id fills id % 3 + 1 frames, so the loop reads one frame and jumps over its repeats: id 5
    // takes 3 frames, and the next id starts 3 places on. Merging equal neighbours instead would
    // lose a phoneme that is spoken twice in a row.
    const auto frames = CodedKokoro::decode(samples);
    std::vector<std::int32_t> ids;
    for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(frames[i].id % 3 + 1)) {
        ids.push_back(frames[i].id);
    }
    return ids;
}

// Every symbol must be in the coded vocabulary (`id` throws otherwise).
std::vector<std::int32_t> encoded(const std::string& phonemes) {
    // Puts a 0 at both ends, as the vocabulary does around encoded text. Splitting into grapheme
    // clusters keeps a letter and its combining marks together as one symbol.
    std::vector<std::int32_t> ids{0};
    for (const auto& character : platform::foundation::graphemeClusters(phonemes)) ids.push_back(CodedKokoro::id(character));
    ids.push_back(0);
    return ids;
}

class DozidiZuzManagerLanguagesTest : public KokoroHubTest {
protected:
    void SetUp() override {
        KokoroHubTest::SetUp();
        // Build servers commonly set CI; removing it lets the tests start from the same
        // environment there as on a developer's machine.
        environment_.unset("CI");
    }

    fs::path sharedFolder() const { return home_.cacheHome() / "sonavox" / "Models" / "kokoro"; }

    // The variant's coded models and the files its front end reads, all on disk.
    std::unique_ptr<DozidiZuzManager> manager(DozidiZuzVariant variant) {
        const auto repository = CodedKokoro().writeRepository(models(), variant);
        // The Spanish and French voices share the English repository, whose model set holds its default voice.
        const auto englishVoice = [&] {
            CodedKokoro::writeVoicePack(repository, DozidiZuzVariant::english, std::string(defaultVoice(DozidiZuzVariant::english)));
        };
        switch (variant) {
            case DozidiZuzVariant::mandarin:
                // The description file marks the polyphone bundle as present. Without it the model
                // set would be incomplete and a download would start.
                writeFile(repository / "g2pw" / "g2pw.mlmodelc" / "coremldata.bin", "description");
                // 行 has two readings. The tests expect the first one, xíng, written as ㄒ应2, so the
                // order in this list matters.
                writeFile(repository / "g2p" / "pinyin_single.bin",
                          testsupport::pinyinSinglesFile({{U'行', {"xíng", "háng"}}, {U'你', {"nǐ"}}, {U'好', {"hǎo"}},
                                                          {U'十', {"shí"}}, {U'二', {"èr"}}}));
                writeFile(repository / "g2p" / "pinyin_phrases.bin", testsupport::pinyinPhrasesFile({{"你好", {"nǐ", "hǎo"}}}));
                break;
            case DozidiZuzVariant::japanese:
                fs::create_directories(repository / "g2p");
                testsupport::writeJapaneseDictionary(repository / "g2p");
                writeFile(repository / "g2p" / "ja_words.txt", "東京\n");
                break;
            case DozidiZuzVariant::french:
                // "chat" is stored without a stress mark, yet the expected phonemes are ʃˈa: the
                // mark is added after the lookup. "le" stays unstressed.
                writeFile(sharedFolder() / "fr_lexicon_cache.json", R"({"lower": {"le": ["lə"], "chat": ["ʃa"]}})");
                testsupport::CodedG2P::writeMultilingual(sharedFolder());
                englishVoice();
                break;
            case DozidiZuzVariant::spanish:
                writeFile(sharedFolder() / "es_lexicon_cache.json", R"({"lower": {"méxico": ["mˈexiko"]}})");
                englishVoice();
                break;
            case DozidiZuzVariant::english: break;
        }
        // Every call replaces store_, so it belongs to the manager made last.
        store_ = std::make_shared<DozidiZuzModelStore>(models(), DozidiZuzComputeUnits::cpuOnly, variant,
                                                       DozidiZuzModelStore::ModelLoader{}, multilingual_);
        return std::make_unique<DozidiZuzManager>(variant, std::nullopt, store_, english_);
    }

    // Returns the error text, or "resolved" if the text was accepted, so that an unexpected
    // success shows up as a plain mismatch in the caller's comparison.
    std::string failure(DozidiZuzManager& manager, const std::string& text) {
        try {
            manager.resolveFrontend(text);
        } catch (const DozidiZuzError& error) {
            EXPECT_EQ(error.kind(), DozidiZuzError::Kind::inputProcessingFailed) << text;
            return error.what();
        }
        return "resolved";
    }

    std::shared_ptr<DozidiZuzModelStore> store_;
    // sharedFolder() reads home_, an inherited member. Base classes are constructed first, so it
    // is ready when these initializers run.
    MultilingualG2PModel multilingual_{sharedFolder()};
    G2PModel english_{sharedFolder()};
};

TEST_F(DozidiZuzManagerLanguagesTest, EveryVariantSpeaksItsTextThroughTheCodedModels) {
    // In the Mandarin row both syllables of 你好 are third tone in the dictionary, but the first is
    // spoken as second tone before another third, hence ㄋㄧ2ㄏㄠ3. The full-width comma and stop
    // become ASCII ones. "México" matches the lower-case lexicon key "méxico".
    const struct {
        DozidiZuzVariant variant;
        const char* text;
        const char* phonemes;
    } cases[] = {
        {DozidiZuzVariant::mandarin, "你好，行。", "ㄋㄧ2ㄏㄠ3,ㄒ应2."},
        {DozidiZuzVariant::japanese, "本箱", "hoɴ bako"},
        {DozidiZuzVariant::spanish, "México", "mˈexiko"},
        {DozidiZuzVariant::french, "le chat", "lə ʃˈa"},
    };
    for (const auto& [variant, text, phonemes] : cases) {
        const auto speaker = manager(variant);
        const auto result = speaker->synthesizeDetailed(text);
        // The phonemes are compared before the ids recovered from the audio, so a fault in the
        // front end can be told from one in the model stages.
        EXPECT_EQ(result.phonemes, phonemes) << text;
        EXPECT_EQ(spokenIds(result.samples), encoded(phonemes)) << text;
    }
}

TEST_F(DozidiZuzManagerLanguagesTest, MandarinDigitsBecomeNumeralsAndPhonemeTextPassesThrough) {
    const auto mandarin = manager(DozidiZuzVariant::mandarin);
    const struct {
        const char* text;
        // Holds the text that was handed to the G2P. No value means that the input was taken as
        // phonemes and returned unchanged.
        std::optional<std::string> normalized;
        const char* phonemes;
    } cases[] = {
        {"12", "十二", "ㄕ十2ㄦ4"},               // numerals first, then the G2P
        {"行12", "行12", "ㄒ应2ㄕ十2ㄦ4"},         // the G2P reads the digits itself
        {"ㄅㄆ ㄇ", std::nullopt, "ㄅㄆ ㄇ"},      // no ideographs: phonemes as given
        {"", std::nullopt, ""},
    };
    for (const auto& [text, normalized, phonemes] : cases) {
        const auto resolution = mandarin->resolveFrontend(text);
        EXPECT_EQ(resolution.normalizedText, normalized) << text;
        EXPECT_EQ(resolution.phonemes, phonemes) << text;
    }
    // Resolving empty text gives empty phonemes without an error, as the last row above shows; it
    // is synthesis that refuses blank input. The message quotes the text untouched, so the two
    // spaces have to appear in it.
    for (const std::string blank : {"", "  "}) {
        try {
            mandarin->synthesizeDetailed(blank);
            ADD_FAILURE() << "no error";
        } catch (const DozidiZuzError& error) {
            EXPECT_EQ(std::string(error.what()),
                      DozidiZuzError::inputProcessingFailed("G2P produced no phonemes for '" + blank + "'.").what());
        }
    }

    // The part after @ is taken as phonemes and replaces the dictionary reading of 你. The manager
    // has already resolved text by now, so the lexicon has to take effect on a front end in use. 行
    // has no entry and keeps its usual reading.
    mandarin->setMandarinCustomLexicon(MandarinCustomLexicon::parse("你 @ㄅ1\n"));
    EXPECT_EQ(mandarin->phonemes("你行"), "ㄅ1ㄒ应2");
}

TEST_F(DozidiZuzManagerLanguagesTest, JapanesePhonemeSymbolsPassThroughAndEverythingElseIsFoldedForTheG2P) {
    const auto japanese = manager(DozidiZuzVariant::japanese);
    const auto passesThrough = [&](const std::string& text) {
        try {
            return !japanese->resolveFrontend(text).normalizedText;
        } catch (const DozidiZuzError&) {
            return false;  // only the G2P fails
        }
    };
    // These are the edges of the accepted ranges, and the next list holds their outer neighbours:
    // 0x2F passes but 0x30, the digit 0, does not; 0x1DBF passes but 0x1DC0 does not. Digits,
    // control characters and kana therefore send a text to the G2P.
    for (const char32_t scalar : {0x20, 0x2F, 0x3A, 0x40, 0x5B, 0x60, 0x7B, 0x7E, 0x41, 0x5A, 0x61, 0x7A, 0xAB, 0xBB, 0xC0,
                                  0x2FF, 0x300, 0x3FF, 0x1D00, 0x1DBF, 0x2010, 0x2027, 0x2039, 0x203A}) {
        // The letters on both sides are accepted themselves, so the scalar between them decides
        // the result alone.
        EXPECT_TRUE(passesThrough("a" + platform::foundation::utf8(std::u32string(1, scalar)) + "a")) << std::hex << static_cast<std::uint32_t>(scalar);
    }
    for (const char32_t scalar : {0x30, 0x39, 0x09, 0x0A, 0x1F, 0x7F, 0xA0, 0xBF, 0x1CFF, 0x1DC0, 0x200F, 0x2028, 0x2038,
                                  0x203B, 0x3042}) {
        EXPECT_FALSE(passesThrough("a" + platform::foundation::utf8(std::u32string(1, scalar)) + "a")) << std::hex << static_cast<std::uint32_t>(scalar);
    }

    const auto ipa = japanese->resolveFrontend("ɲiʔpoŋ, hello!");
    EXPECT_EQ(ipa.normalizedText, std::nullopt);
    EXPECT_EQ(ipa.phonemes, "ɲiʔpoŋ, hello!");

    // A second G2P on the same dictionary gives the reference. The manager has to fold the text
    // first, report the folded form and return the phonemes of that form unchanged.
    JapaneseG2P direct(models() / "kokoro-82m-coreml" / "ANE-ja" / "g2p");
    for (const std::string text : {"ﾎﾝ箱", "本箱 1", "本\n箱"}) {
        const auto folded = JapaneseCutlet::foldingHalfWidthForms(text);
        const auto resolution = japanese->resolveFrontend(text);
        EXPECT_EQ(resolution.normalizedText, folded) << text;
        EXPECT_EQ(resolution.phonemes, direct.phonemize(folded)) << text;
    }
    // Empty text is an error in Japanese, whereas the Mandarin front end resolves it to empty
    // phonemes.
    EXPECT_EQ(failure(*japanese, ""), "DozidiZuz input processing failed: Japanese G2P received empty text.");
}

TEST_F(DozidiZuzManagerLanguagesTest, SpanishAndFrenchSpellNumbersAndRefuseTextWithoutPhonemes) {
    const auto spanish = manager(DozidiZuzVariant::spanish);
    const auto twelve = spanish->resolveFrontend("12");
    EXPECT_EQ(twelve.normalizedText, "doce");
    // The fixture's lexicon holds only "méxico", so phonemes for "doce" have to come from outside
    // it.
    EXPECT_FALSE(twelve.phonemes.empty());
    // Punctuation alone doesn't count as phonemes, and here resolveFrontend() itself refuses it,
    // before any synthesis.
    EXPECT_EQ(failure(*spanish, "¿…?!"), "DozidiZuz input processing failed: G2P produced no phonemes for '¿…?!'.");

    const auto french = manager(DozidiZuzVariant::french);
    const auto twentyOne = french->resolveFrontend("21");
    EXPECT_EQ(twentyOne.normalizedText, "vingt et un");
    // None of the words in "vingt et un" is among the two lexicon entries, so a result shows that
    // words without an entry get a reading too.
    EXPECT_FALSE(twentyOne.phonemes.empty());
    EXPECT_EQ(failure(*french, "… !"), "DozidiZuz input processing failed: G2P produced no phonemes for '… !'.");
}

TEST_F(DozidiZuzManagerLanguagesTest, InitializeWarmsTheSpanishAndFrenchFrontEndsOnly) {
    manager(DozidiZuzVariant::mandarin)->initialize();
    manager(DozidiZuzVariant::japanese)->initialize();
    // Neither message may appear after initialize(), so these two front ends are not loaded by it,
    // although their files are on disk.
    EXPECT_TRUE(log_->messagesContaining("Loaded Mandarin G2P").empty());
    EXPECT_TRUE(log_->messagesContaining("Loaded Japanese G2P").empty());

    const auto spanish = manager(DozidiZuzVariant::spanish);
    spanish->initialize();
    EXPECT_EQ(log_->messagesContaining("Loaded Spanish lexicon (1 exceptions)").size(), 1U);
    spanish->phonemes("hola");
    // Still a single message after the first text: the lexicon read by initialize() is used again,
    // not reloaded.
    EXPECT_EQ(log_->messagesContaining("Loaded Spanish lexicon").size(), 1U);

    // French: the pipeline, then the multilingual files; either error ends initialize.
    const auto french = manager(DozidiZuzVariant::french);
    // Removed after the manager was built, which had just written it. The lexicon is then the
    // first thing to fail, with the asset downloader's own error type.
    fs::remove(sharedFolder() / "fr_lexicon_cache.json");
    EXPECT_THROW(french->initialize(), AssetDownloader::Error);
    writeFile(sharedFolder() / "fr_lexicon_cache.json", R"({"lower": {}})");
    // The lexicon is back, though empty, so the next attempt gets past it and fails at the missing
    // decoder, this time with a DownloadError.
    fs::remove_all(sharedFolder() / "MultilingualG2PDecoder.mlmodelc");
    EXPECT_THROW(french->initialize(), DownloadError);
    // The message appears even though that attempt failed, so the lexicon is loaded before the
    // decoder is found missing. An empty lexicon is accepted.
    EXPECT_EQ(log_->messagesContaining("Loaded French G2P (0 lexicon entries)").size(), 1U);
    testsupport::CodedG2P::writeMultilingual(sharedFolder());
    // A failed initialize() is not final: once the decoder is back, the same manager succeeds.
    EXPECT_NO_THROW(french->initialize());
}

}  // namespace
}  // namespace sonavox
