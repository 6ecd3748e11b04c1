#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavox/Shared/MappedFileData.hpp"

namespace sonavox {

// A compiled MeCab dictionary (binary format version 102) from the Japanese asset folder: the
// system lexicon "sys.dic", the unknown-word lexicon "unk.dic", the character categories
// "char.bin" and the connection costs "matrix.bin". The files are mapped, validated when opened
// and then read in place; the dictionary is immutable and may be shared by any number of readers.
// Format errors are thrown as DozidiZuzError::modelNotLoaded; file read errors pass unchanged.
class JapaneseMecabDictionary {
public:
    struct Entry {
        int byteLength;
        int leftID;
        int rightID;
        int cost;
        std::uint32_t featureOffset;
        bool operator==(const Entry&) const = default;
    };

    // The first three comma-separated fields of an entry's feature text; "*" reads as empty.
    struct Feature {
        std::string firstField;
        std::string pron;
        std::string kana;
        bool operator==(const Feature&) const = default;
    };

    // One character's 32-bit map entry.
    struct CharInfo {
        std::uint32_t raw;
        // Bit k set when the character belongs to category k (bits 0-17).
        std::uint32_t categoryMask() const { return raw & 0x3FFFFu; }
        // The category of unknown words that start with this character.
        int defaultCategory() const { return static_cast<int>((raw >> 18) & 0xFFu); }
        int length() const { return static_cast<int>((raw >> 26) & 0xFu); }
        bool group() const { return (raw >> 30) & 1u; }
        bool invoke() const { return (raw >> 31) & 1u; }
    };

    struct Match {
        std::int64_t value;
        int length;
        bool operator==(const Match&) const = default;
    };

    // The bytes of one dictionary file and what keeps them alive: its mapping, or a buffer.
    struct FileBytes {
        std::span<const std::byte> bytes;
        std::shared_ptr<const void> owner;

        static FileBytes map(const std::filesystem::path& url);
    };

    // One lexicon file: a double-array trie over UTF-8 keys, token entries and feature texts.
    class Lexicon {
    public:
        // The name in messages is the file name of `url`.
        explicit Lexicon(const std::filesystem::path& url);
        Lexicon(FileBytes file, const std::string& name);

        // Every key that is a prefix of `bytes` from `start` on, shortest first.
        std::vector<Match> commonPrefixSearch(std::string_view bytes, std::size_t start) const;
        std::vector<Entry> entries(std::string_view bytes, std::size_t start) const;
        std::vector<Entry> entries(std::string_view exactKey) const;
        // Three empty fields for an offset outside the feature section.
        Feature feature(std::uint32_t offset) const;

        std::span<const std::byte> data() const { return file_.bytes; }
        std::uint32_t dartsUnits() const { return dartsUnits_; }
        std::size_t tokensOffset() const { return tokensOffset_; }
        std::uint32_t tokenCount() const { return tokenCount_; }
        std::size_t featuresOffset() const { return featuresOffset_; }
        std::uint32_t featuresLength() const { return featuresLength_; }
        std::uint32_t leftSize() const { return leftSize_; }
        std::uint32_t rightSize() const { return rightSize_; }

        static constexpr std::size_t dartsOffset = 72;

    private:
        FileBytes file_;
        std::uint32_t dartsUnits_;
        std::size_t tokensOffset_;
        std::uint32_t tokenCount_;
        std::size_t featuresOffset_;
        std::uint32_t featuresLength_;
        std::uint32_t leftSize_;
        std::uint32_t rightSize_;
    };

    explicit JapaneseMecabDictionary(const std::filesystem::path& directory);
    // The contents of "sys.dic", "unk.dic", "char.bin" and "matrix.bin", checked in that order.
    JapaneseMecabDictionary(FileBytes sys, FileBytes unk, FileBytes chars, FileBytes matrix);

    // Checks one asset file by its name alone: the four dictionary files by their formats, any
    // other file (the word list) for not being empty.
    static void validateAsset(const std::string& name, const std::filesystem::path& url);

    const Lexicon& system() const { return system_; }
    const Lexicon& unknown() const { return unknown_; }
    const std::vector<std::string>& categoryNames() const { return categoryNames_; }
    std::size_t charMapOffset() const { return charMapOffset_; }
    int leftSize() const { return leftSize_; }
    int rightSize() const { return rightSize_; }

    // U+FFFF and everything above read the entry of U+0000.
    CharInfo charInfo(char32_t scalar) const;
    // The cost of a node with right context `rightID` followed by one with left context `leftID`;
    // a context outside the matrix costs nothing.
    int connectionCost(int rightID, int leftID) const;

private:
    void readCategoriesAndMatrix(FileBytes chars, FileBytes matrix);

    Lexicon system_;
    Lexicon unknown_;
    FileBytes charData_;
    std::vector<std::string> categoryNames_;
    std::size_t charMapOffset_ = 0;
    FileBytes matrix_;
    int leftSize_ = 0;
    int rightSize_ = 0;
};

}  // namespace sonavox
