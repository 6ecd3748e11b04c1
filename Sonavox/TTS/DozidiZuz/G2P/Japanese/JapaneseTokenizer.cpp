/*
 * Splits text into words by finding the cheapest path through a lattice of dictionary words and
 * unknown-word guesses. Going left to right, build turns each candidate into a node linked to its
 * cheapest predecessor; bestPath then picks the cheapest node at the end and follows the links
 * back. The two meet in endsAt_, which lists the nodes that end at each byte position. Positions
 * are byte offsets into the repaired text, so that text must outlive the lattice, and build must
 * run before bestPath.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseTokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

struct Scalar {
    std::size_t offset;
    std::size_t length;
    char32_t value;
};

// A word that could start at the current position, not yet linked to a path. The feature offset
// belongs to the unknown lexicon when isUnknown is set, otherwise to the system lexicon.
struct Candidate {
    int byteLength;
    int leftID;
    int rightID;
    int cost;
    std::uint32_t featureOffset;
    bool isUnknown;
};

// `cost` is the total of the cheapest path up to and including this node, not the word's own cost.
// `previous` is an index into nodes_, and -1 marks the start node.
struct Node {
    std::size_t start;
    std::size_t end;
    std::int64_t cost;
    int rightID;
    std::int64_t featureOffset;
    bool isUnknown;
    int charType;
    int previous;
};

// The scalars of valid UTF-8 text with their byte offsets and lengths.
std::vector<Scalar> scalarsOf(std::string_view text) {
    std::vector<Scalar> scalars;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[offset]);
        // The lead byte gives the length and the top bits, and each following byte adds six more:
        // E3 81 82 becomes 3, then 0xC1, then 0x3042. Truncated input would be read past its end,
        // so the text must be valid UTF-8.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<std::uint8_t>(text[offset + k]) & 0x3F);
        scalars.push_back({offset, length, value});
        offset += length;
    }
    return scalars;
}

class Lattice {
public:
    Lattice(const JapaneseMecabDictionary& dictionary, std::string_view bytes)
        : dictionary_(dictionary), bytes_(bytes), scalars_(scalarsOf(bytes)), endsAt_(bytes.size() + 1) {
        // Node 0 is the start of the text: zero cost, context 0, ending at byte 0, so that the
        // first word has a predecessor.
        nodes_.push_back({0, 0, 0, 0, -1, false, 0, -1});
        endsAt_[0].push_back(0);
    }

    void build() {
        for (std::size_t index = 0; index < scalars_.size(); ++index) {
            const auto& scalar = scalars_[index];
            // No word ends here, so no path could continue from this position.
            if (endsAt_[scalar.offset].empty()) continue;
            if (platform::foundation::hasWhiteSpaceProperty(scalar.value)) {
                // Whitespace makes no node. The nodes ending before it are listed as ending after
                // it too, so the words on either side are joined and costed as neighbours.
                auto& after = endsAt_[scalar.offset + scalar.length];
                const auto& before = endsAt_[scalar.offset];
                after.insert(after.end(), before.begin(), before.end());
                continue;
            }
            const int category = dictionary_.charInfo(scalar.value).defaultCategory();
            for (const auto& candidate : candidatesAt(index)) add(scalar.offset, candidate, category);
        }
    }

    std::vector<JapaneseTokenizer::Word> bestPath() const {
        const auto& last = endsAt_[bytes_.size()];
        std::optional<std::int64_t> best;
        int winner = -1;
        for (const int index : last) {
            // The start node reaches the end when the text is all whitespace; skipping it gives an
            // empty result instead of a word.
            if (index == 0) continue;
            const auto& node = nodes_[index];
            std::int64_t total = node.cost;
            if (node.rightID < dictionary_.leftSize() && dictionary_.rightSize() >= 1) {
                // Closes the path with the cost of moving to context 0, the end of the text.
                total += dictionary_.connectionCost(node.rightID, 0);
            }
            // The strict comparison keeps the earliest node on a tie.
            if (!best || total < *best) {
                best = total;
                winner = index;
            }
        }
        std::vector<JapaneseTokenizer::Word> words;
        // Stops at start node 0. If nothing reached the end, the winner is still -1 and the list
        // stays empty.
        for (int index = winner; index >= 1; index = nodes_[index].previous) {
            const auto& node = nodes_[index];
            JapaneseTokenizer::Word word{platform::foundation::repairedUTF8(bytes_.substr(node.start, node.end - node.start)),
                                         {}, {}, node.charType, node.isUnknown};
            // An unknown word's offset does not point into the system lexicon, so its pron and
            // kana stay empty.
            if (!node.isUnknown) {
                auto feature = dictionary_.system().feature(static_cast<std::uint32_t>(node.featureOffset));
                word.pron = std::move(feature.pron);
                word.kana = std::move(feature.kana);
            }
            words.push_back(std::move(word));
        }
        std::reverse(words.begin(), words.end());
        return words;
    }

private:
    std::vector<Candidate> candidatesAt(std::size_t index) {
        const auto& scalar = scalars_[index];
        std::vector<Candidate> candidates;
        for (const auto& entry : dictionary_.system().entries(bytes_, scalar.offset)) {
            candidates.push_back({entry.byteLength, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, false});
        }
        const auto info = dictionary_.charInfo(scalar.value);
        // Unknown words are added when the lexicon has nothing here, or when the character's
        // invoke flag asks for them anyway.
        if (!candidates.empty() && !info.invoke()) return candidates;

        const int category = info.defaultCategory();
        // The shift is guarded because shifting by 32 or more is undefined. A category above 17
        // gives an empty mask, so no character matches and the one-character fallback below
        // applies.
        const std::uint32_t mask = (category < 32 ? 1u << category : 0u) & 0x3FFFFu;
        const auto sameCategory = [&](std::size_t at) {
            return (dictionary_.charInfo(scalars_[at].value).categoryMask() & mask) != 0;
        };
        std::vector<int> lengths;
        if (info.group()) {
            std::size_t total = 0;
            for (std::size_t at = index; at < scalars_.size() && sameCategory(at); ++at) total += scalars_[at].length;
            if (total > 0) lengths.push_back(static_cast<int>(total));
        }
        // Besides the whole run, each shorter prefix of up to length() characters is offered. For
        // a run of three 3-byte characters with group set and length 2, the lengths are 9, 3 and
        // 6, sorted to 3, 6, 9; a run of two gives 6 twice, hence the removal of duplicates.
        std::size_t total = 0;
        for (std::size_t k = 0; k < static_cast<std::size_t>(info.length()); ++k) {
            const std::size_t at = index + k;
            if (at >= scalars_.size() || !sameCategory(at)) break;
            total += scalars_[at].length;
            lengths.push_back(static_cast<int>(total));
        }
        if (lengths.empty()) lengths.push_back(static_cast<int>(scalar.length));
        std::sort(lengths.begin(), lengths.end());
        lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());

        const auto& entries = unknownEntries(category);
        for (const int length : lengths) {
            for (const auto& entry : entries) {
                candidates.push_back({length, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, true});
            }
        }
        return candidates;
    }

    // Looks up a category's entries once per lattice; an empty result is remembered as well. The
    // array's 256 slots cover the 8-bit category number.
    const std::vector<JapaneseMecabDictionary::Entry>& unknownEntries(int category) {
        auto& cached = unknownEntries_[category];
        if (!cached) {
            const auto& names = dictionary_.categoryNames();
            const std::string name = static_cast<std::size_t>(category) < names.size() ? names[category] : "DEFAULT";
            cached = dictionary_.unknown().entries(name);
        }
        return *cached;
    }

    // Links the candidate to the predecessor with the lowest total. With path costs 100 and 130,
    // connection costs 50 and 10 and a word cost of 20, the totals are 170 and 160, so the second
    // wins despite its dearer path.
    void add(std::size_t start, const Candidate& candidate, int category) {
        // Read by index: a node of length 0 joins the very list that is searched here.
        const auto& predecessors = endsAt_[start];
        const std::size_t count = predecessors.size();
        std::optional<std::int64_t> best;
        int bestIndex = -1;
        for (std::size_t k = 0; k < count; ++k) {
            const int index = predecessors[k];
            const auto& previous = nodes_[index];
            std::int64_t total = previous.cost + candidate.cost;
            if (previous.rightID < dictionary_.leftSize() && candidate.leftID < dictionary_.rightSize()) {
                total += dictionary_.connectionCost(previous.rightID, candidate.leftID);
            }
            if (!best || total < *best) {
                best = total;
                bestIndex = index;
            }
        }
        if (bestIndex < 0) return;
        const std::size_t end = start + static_cast<std::size_t>(candidate.byteLength);
        nodes_.push_back({start, end, *best, candidate.rightID, candidate.featureOffset, candidate.isUnknown, category, bestIndex});
        endsAt_[end].push_back(static_cast<int>(nodes_.size() - 1));
    }

    const JapaneseMecabDictionary& dictionary_;
    std::string_view bytes_;
    std::vector<Scalar> scalars_;
    std::vector<Node> nodes_;
    std::vector<std::vector<int>> endsAt_;
    std::array<std::optional<std::vector<JapaneseMecabDictionary::Entry>>, 256> unknownEntries_;
};

}  // namespace

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
    if (text.empty()) return {};
    // The repair supplies the valid UTF-8 that the lattice's decoding depends on, and this local
    // keeps the bytes alive while the lattice views them.
    const auto bytes = platform::foundation::repairedUTF8(text);
    Lattice lattice(*dictionary_, bytes);
    lattice.build();
    return lattice.bestPath();
}

}  // namespace sonavox
