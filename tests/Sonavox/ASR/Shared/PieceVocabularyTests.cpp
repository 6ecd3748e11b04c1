/*
 * Feeds JSON texts to the vocabulary parser and compares the resulting map from id to piece, or
 * expects one fixed error for text of the wrong shape. Both outcomes share a single table.
 */
#include "Sonavox/ASR/Shared/PieceVocabulary.hpp"

#include <gtest/gtest.h>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"

namespace sonavox {
namespace {

TEST(PieceVocabulary, ReadsArraysAndObjectsOfPiecesAndRefusesTheRest) {
    struct Case {
        const char* json;
        // No value means that parsing has to throw.
        std::optional<CtcVocabulary> vocabulary;
    };
    // An array numbers its pieces from 0. Object keys must be whole integers, signs allowed: "x",
    // "", " 4" and a number too large for 64 bits are dropped while the other entries stay. A
    // value that is not a string refuses the whole text.
    const Case cases[] = {
        {R"(["<unk>", "▁a", "b@@", "c"])", CtcVocabulary{{0, "<unk>"}, {1, "▁a"}, {2, "b@@"}, {3, "c"}}},
        {R"({"1": "a", "x": "b", "-2": "c", "+3": "d", "": "e", " 4": "f", "99999999999999999999": "g"})",
         CtcVocabulary{{1, "a"}, {-2, "c"}, {3, "d"}}},
        {"[]", CtcVocabulary{}},
        {"{}", CtcVocabulary{}},
        {R"("piece")", std::nullopt},
        {"42", std::nullopt},
        {"[1, 2]", std::nullopt},
        {R"(["a", 1])", std::nullopt},
        {R"({"1": 1})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.vocabulary) {
            EXPECT_EQ(parsePieceVocabulary(c.json), *c.vocabulary) << c.json;
            continue;
        }
        try {
            parsePieceVocabulary(c.json);
            ADD_FAILURE() << c.json << " read";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_STREQ(error.what(), "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
        }
    }
}

}  // namespace
}  // namespace sonavox
