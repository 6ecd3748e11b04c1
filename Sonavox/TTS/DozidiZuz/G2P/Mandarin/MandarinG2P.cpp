/*
 * Turns Mandarin text into the voice's phoneme string. phonemize normalizes numbers and marks,
 * splits the text into grapheme clusters and has Segmenter cut them into segments, noting single
 * characters with several readings as targets. A g2pW model, if given, may replace the target
 * segments. Readings then gather in a pending list, which is folded, tone-adjusted and encoded
 * whenever verbatim text or the end is reached. Targets refer to segments by index, so until they
 * are used segments may be replaced but not inserted or removed.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinG2P.hpp"

#include <algorithm>
#include <unordered_map>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinErhua.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

namespace foundation = platform::foundation;
using Syllable = MandarinPinyinNormalizer::Syllable;

const AppLogger& logger() {
    static const AppLogger instance("MandarinG2P");
    return instance;
}

// A UTF-8 scalar takes at most four bytes, so the first four are enough. Empty text gives 0, which
// run treats as ASCII.
char32_t firstScalar(std::string_view character) {
    const auto scalars = foundation::unicodeScalars(character.substr(0, 4));
    return scalars.empty() ? 0 : scalars.front();
}

// The lookup uses the NFC form of the text. The result points into the dictionary, or is null when
// the phrase is not there.
const std::vector<std::string>* phraseReadings(const MandarinPinyinDict& dict, const std::string& text) {
    const auto found = dict.phrases().find(foundation::nfc(text));
    return found == dict.phrases().end() ? nullptr : &found->second;
}

std::string joined(const std::vector<std::string>& characters, std::size_t start, std::size_t count) {
    std::string text;
    for (std::size_t index = start; index < start + count; ++index) text += characters[index];
    return text;
}

// Walks the characters once and emits segments in text order. literal_ collects ASCII text, and
// run_ collects characters that neither the lexicon nor a phrase covers. When both hold something
// the literal is the older, so flushHanziRun writes it out first. An object serves one run, which
// moves its result out, and what it refers to must outlive it.
class Segmenter {
public:
    Segmenter(const MandarinPinyinDict& dict, const std::optional<MandarinJiebaHmm>& hmm, const MandarinCustomLexicon& lexicon,
              const std::vector<std::string>& chars)
        : dict_(dict), hmm_(hmm), lexicon_(lexicon), chars_(chars) {}

    MandarinG2P::SegmentResult run() {
        // The floor of 2 keeps the value positive for the unsigned type and lets pairs be tried.
        const std::size_t maxLen = std::max(2, dict_.maxPhraseCharCount());
        for (std::size_t index = 0; index < chars_.size();) {
            const auto& character = chars_[index];
            const bool punctuation = MandarinBopomofoMap::allowedPunctuation().contains(character);
            // Punctuation is tested apart from ASCII because the set also has marks such as “. The
            // space is in it too, so "ab cd" becomes a literal, a punctuation segment and a
            // literal.
            if (punctuation || firstScalar(character) <= 0x7F) {
                // The run comes before this character in the text, so it must be written out
                // before the character joins literal_.
                flushHanziRun();
                if (punctuation) {
                    flushLiteral();
                    result_.segments.push_back(MandarinG2P::Punctuation{character});
                } else {
                    literal_ += character;
                }
                index += 1;
                continue;
            }
            // The user's lexicon is asked before the dictionary, so its entry wins even over a
            // longer phrase starting here. A phrase that began earlier has already taken its
            // characters.
            if (const auto match = lexicon_.longestMatch(chars_, index)) {
                flushHanziRun();
                flushLiteral();
                emitLexiconHit(match->tokens);
                index += static_cast<std::size_t>(match->length);
                continue;
            }
            if (const auto phrase = phraseAt(index, maxLen)) {
                flushHanziRun();
                flushLiteral();
                result_.segments.push_back(MandarinG2P::Pinyin{*phrase->readings, static_cast<int>(phrase->length),
                                                               slice(index, phrase->length)});
                index += phrase->length;
                continue;
            }
            // The run's start is kept because addSingle has to report positions in the whole text,
            // not in the run.
            if (run_.empty()) runStart_ = index;
            run_.push_back(character);
            index += 1;
        }
        flushHanziRun();
        flushLiteral();
        return std::move(result_);
    }

private:
    struct Phrase {
        const std::vector<std::string>* readings;
        std::size_t length;
    };

    std::optional<Phrase> phraseAt(std::size_t index, std::size_t maxLen) const {
        const std::size_t remaining = chars_.size() - index;
        if (remaining < 2) return std::nullopt;
        // The longest phrase wins. Single characters are not tried here; they go to the run.
        for (std::size_t length = std::min(remaining, maxLen); length >= 2; --length) {
            if (const auto* readings = phraseReadings(dict_, joined(chars_, index, length))) return Phrase{readings, length};
        }
        return std::nullopt;
    }

    std::vector<std::string> slice(std::size_t start, std::size_t count) const {
        return {chars_.begin() + static_cast<std::ptrdiff_t>(start), chars_.begin() + static_cast<std::ptrdiff_t>(start + count)};
    }

    void flushLiteral() {
        if (literal_.empty()) return;
        result_.segments.push_back(MandarinG2P::Literal{std::move(literal_)});
        // A moved-from string has no specified content, so it is emptied before it is used again.
        literal_.clear();
    }

    // Cuts the collected run into words with the HMM, or into single characters without one. A
    // word the phrase table lacks is read character by character.
    void flushHanziRun() {
        if (run_.empty()) return;
        flushLiteral();
        std::vector<std::vector<std::string>> words;
        if (hmm_) {
            for (const auto& word : hmm_->segment(joined(run_, 0, run_.size()))) words.push_back(foundation::graphemeClusters(word));
        } else {
            for (const auto& character : run_) words.push_back({character});
        }
        std::size_t offset = 0;
        for (const auto& word : words) {
            const auto* readings = word.size() > 1 ? phraseReadings(dict_, joined(word, 0, word.size())) : nullptr;
            if (readings) {
                result_.segments.push_back(MandarinG2P::Pinyin{*readings, static_cast<int>(word.size()), word});
            } else {
                // For a run starting at 3 with words of two and one characters, the last character
                // is at 3 + 2 + 0 = 5. This holds only while the words, joined, give the run back.
                for (std::size_t j = 0; j < word.size(); ++j) addSingle(word[j], runStart_ + offset + j);
            }
            offset += word.size();
        }
        run_.clear();
    }

    void addSingle(const std::string& character, std::size_t position) {
        const auto found = dict_.singles().find(static_cast<std::uint32_t>(firstScalar(character)));
        if (found == dict_.singles().end() || found->second.empty()) {
            // A character without a reading goes to the output as it is written.
            result_.segments.push_back(MandarinG2P::Literal{character});
            return;
        }
        if (found->second.size() > 1) {
            // The target is noted before the push, so the current size is the index its segment is
            // about to get. The first reading stands unless the model replaces it.
            result_.targets.push_back({static_cast<int>(result_.segments.size()), static_cast<int>(position)});
        }
        result_.segments.push_back(MandarinG2P::Pinyin{{found->second.front()}, 1, {character}});
    }

    // Groups neighbouring syllables into one segment and joins neighbouring bopomofo into one
    // literal. Each kind flushes the other before it is added, so the order is kept and at most
    // one buffer is filled: "zi4", "@ㄓ", "@十4" gives a syllable segment and the literal "ㄓ十4".
    void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens) {
        std::vector<Syllable> syllables;
        std::string bopomofo;
        const auto flushSyllables = [&] {
            if (syllables.empty()) return;
            result_.segments.push_back(MandarinG2P::Syllables{std::move(syllables)});
            syllables.clear();
        };
        const auto flushBopomofo = [&] {
            if (bopomofo.empty()) return;
            result_.segments.push_back(MandarinG2P::Literal{std::move(bopomofo)});
            bopomofo.clear();
        };
        for (const auto& token : tokens) {
            if (const auto* syllable = std::get_if<Syllable>(&token)) {
                flushBopomofo();
                syllables.push_back(*syllable);
            } else {
                flushSyllables();
                bopomofo += std::get<MandarinCustomLexicon::Bopomofo>(token).text;
            }
        }
        flushSyllables();
        flushBopomofo();
    }

    const MandarinPinyinDict& dict_;
    const std::optional<MandarinJiebaHmm>& hmm_;
    const MandarinCustomLexicon& lexicon_;
    const std::vector<std::string>& chars_;
    MandarinG2P::SegmentResult result_;
    std::string literal_;
    std::vector<std::string> run_;
    std::size_t runStart_ = 0;
};

// Encodes one unbroken stretch of syllables and empties it. Suffixes are merged first so that the
// tone rules see the neighbours that remain. A syllable without a spelling is logged and left out
// while the others are kept.
void flushPending(std::vector<Syllable>& pending, std::string& out) {
    if (pending.empty()) return;
    MandarinErhua::merge(pending);
    MandarinToneSandhi::apply(pending);
    for (const auto& syllable : pending) {
        if (const auto code = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua)) {
            out += *code;
        } else {
            logger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base + std::to_string(syllable.tone) + "'");
        }
    }
    pending.clear();
}

}  // namespace

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm, std::shared_ptr<MandarinG2pwModel> g2pw)
    : tables_(std::make_shared<const Tables>(Tables{std::move(dict), std::move(jiebaHmm)})), g2pw_(std::move(g2pw)) {}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : tables_(std::make_shared<const Tables>(Tables{std::move(dict), std::nullopt})),
      customLexicon_(std::move(customLexicon)) {}

std::string MandarinG2P::phonemize(std::string_view text) const {
    const auto normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
    if (normalized.empty()) throw DozidiZuzError::inputProcessingFailed("(empty input)");
    const auto chars = foundation::graphemeClusters(normalized);
    auto [segments, targets] = segment(chars);

    if (g2pw_ && !targets.empty()) {
        std::vector<int> positions;
        for (const auto& target : targets) positions.push_back(target.charPos);
        try {
            const auto labels = g2pw_->disambiguate(chars, positions);
            for (const auto& target : targets) {
                if (const auto label = labels.find(target.charPos); label != labels.end()) {
                    // The segment is replaced in place, so the other targets' indexes still hold.
                    // A target without a label keeps its dictionary reading.
                    segments[static_cast<std::size_t>(target.segmentIdx)] =
                        BopomofoOverride{MandarinPolyphoneCatalog::toneDigitForm(label->second)};
                }
            }
        } catch (const std::exception& error) {
            // The model only improves readings, so its failure does not stop the conversion;
            // segments not yet replaced keep the dictionary's choice.
            logger().warning(std::string("g2pW disambiguation failed (") + error.what() + ") \u2014 falling back to dict pick");
        }
    }

    std::string out;
    // The list carries on across neighbouring pinyin and lexicon segments, so erhua and tone
    // changes also work over word borders.
    std::vector<Syllable> pending;
    for (const auto& segment : segments) {
        if (const auto* pinyin = std::get_if<Pinyin>(&segment)) {
            for (std::size_t index = 0; index < pinyin->readings.size(); ++index) {
                auto syllable = MandarinPinyinNormalizer::normalize(pinyin->readings[index]);
                // Only an "er" written 儿 is a suffix: 花儿 folds, while the 二 of 十二 stays a
                // syllable. The index check covers a phrase with more readings than characters.
                syllable.mergesAsErhua = syllable.base == "er" && index < pinyin->characters.size() && pinyin->characters[index] == "儿";
                pending.push_back(std::move(syllable));
            }
        } else if (const auto* syllables = std::get_if<Syllables>(&segment)) {
            pending.insert(pending.end(), syllables->syllables.begin(), syllables->syllables.end());
        } else {
            // Earlier syllables must be written before the verbatim text. The break also ends
            // their stretch, so syllables on either side of a mark, a literal or a model override
            // do not affect each other's tones.
            flushPending(pending, out);
            std::visit([&](const auto& verbatim) {
                // The lambda is compiled for every segment type, and the test lets those without a
                // text member through; pinyin and syllable segments were handled above.
                if constexpr (requires { verbatim.text; }) out += verbatim.text;
            }, segment);
        }
    }
    flushPending(pending, out);
    if (out.empty()) throw DozidiZuzError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" + std::string(text) + "'");
    return out;
}

// One Chinese character anywhere is enough. U+3007 (〇) is listed by itself because it lies outside
// the ideograph blocks, and text in kana alone gives false.
bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    for (const char32_t scalar : foundation::unicodeScalars(text)) {
        if ((scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0x3400 && scalar <= 0x4DBF) || (scalar >= 0xF900 && scalar <= 0xFAFF) ||
            (scalar >= 0x20000 && scalar <= 0x2FA1F) || (scalar >= 0x30000 && scalar <= 0x3134F) || scalar == 0x3007) {
            return true;
        }
    }
    return false;
}

// Replaces full-width marks and shrinks each stretch of white space to one space: " 你好，  世界。 "
// becomes "你好, 世界.". Leading space is never added, and the last trim removes a trailing one.
std::string MandarinG2P::normalizeText(std::string_view text) {
    static const std::unordered_map<std::string_view, std::string_view> marks{
        {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"},
        {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "“"}, {"『", "“"}, {"」", "”"}, {"』", "”"},
    };
    std::string buffer;
    buffer.reserve(text.size());
    bool inSpace = false;
    foundation::forEachGraphemeCluster(text, [&](std::string_view character) {
        if (foundation::hasWhiteSpaceProperty(firstScalar(character))) {
            if (!inSpace && !buffer.empty()) buffer += ' ';
            inSpace = true;
            return;
        }
        inSpace = false;
        // The whole cluster is looked up, so a mark followed by a combining character is left
        // unchanged.
        const auto mark = marks.find(character);
        buffer += mark == marks.end() ? character : mark->second;
    });
    return foundation::trimmingWhitespaceAndNewlines(buffer);
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars) const {
    return Segmenter(tables_->dict, tables_->jiebaHmm, customLexicon_, chars).run();
}

}  // namespace sonavox
