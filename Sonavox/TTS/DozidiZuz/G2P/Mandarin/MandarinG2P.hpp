#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPinyinDict.hpp"

namespace sonavox {

// Mandarin text to the Mandarin voice's phoneme string: numbers in Chinese numerals, punctuation
// folded, the user's custom lexicon and the phrase dictionary matched longest first, the other
// characters cut into words by the HMM and read from the dictionary, polyphones chosen by g2pW,
// then erhua, tone sandhi and the bopomofo codes, concatenated without separators.
// `phonemize` keeps its state local; only the custom lexicon may be replaced, between calls.
// Copies share the dictionary and the HMM, so a copy with other overrides is cheap.
class MandarinG2P {
public:
    // Readings of dictionary characters, one per character; a reading of 儿 "er" is an r suffix.
    struct Pinyin {
        std::vector<std::string> readings;
        int hanziCount;
        std::vector<std::string> characters;
        bool operator==(const Pinyin&) const = default;
    };
    struct Syllables {
        std::vector<MandarinPinyinNormalizer::Syllable> syllables;
        bool operator==(const Syllables&) const = default;
    };
    struct Punctuation {
        std::string text;
        bool operator==(const Punctuation&) const = default;
    };
    struct Literal {
        std::string text;
        bool operator==(const Literal&) const = default;
    };
    struct BopomofoOverride {
        std::string text;
        bool operator==(const BopomofoOverride&) const = default;
    };
    using Segment = std::variant<Pinyin, Syllables, Punctuation, Literal, BopomofoOverride>;

    struct PolyphoneTarget {
        int segmentIdx;
        int charPos;
        bool operator==(const PolyphoneTarget&) const = default;
    };
    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> targets;
    };

    MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm, std::shared_ptr<MandarinG2pwModel> g2pw);
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

    // Throws DozidiZuzError::inputProcessingFailed for text that is empty after normalisation or
    // that gives no phonemes. A g2pW failure is logged and the dictionary readings kept.
    std::string phonemize(std::string_view text) const;

    // Whether the text holds a CJK ideograph (or 〇).
    static bool looksLikeHanzi(std::string_view text);
    // Full-width punctuation to the vocabulary's marks, white space runs to one space, trimmed.
    static std::string normalizeText(std::string_view text);
    SegmentResult segment(const std::vector<std::string>& chars) const;

    const MandarinCustomLexicon& customLexicon() const { return customLexicon_; }
    void setCustomLexicon(MandarinCustomLexicon lexicon) { customLexicon_ = std::move(lexicon); }

private:
    struct Tables {
        MandarinPinyinDict dict;
        std::optional<MandarinJiebaHmm> jiebaHmm;
    };

    std::shared_ptr<const Tables> tables_;
    std::shared_ptr<MandarinG2pwModel> g2pw_;
    MandarinCustomLexicon customLexicon_ = MandarinCustomLexicon::empty();
};

}  // namespace sonavox
