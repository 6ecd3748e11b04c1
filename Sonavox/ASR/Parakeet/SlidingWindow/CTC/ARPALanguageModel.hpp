#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace sonavox {

// The error of loading an ARPA file.
class ARPAError : public std::runtime_error {
public:
    enum class Kind { cannotOpen };

    static ARPAError cannotOpen(const std::string& path) { return ARPAError(path); }

    Kind kind() const { return Kind::cannotOpen; }
    const std::string& path() const { return path_; }

private:
    explicit ARPAError(const std::string& path) : std::runtime_error("Cannot open ARPA file: " + path), path_(path) {}

    std::string path_;
};

// A word language model of unigrams and bigrams with back-off, in natural logarithms.
struct ARPALanguageModel {
    struct Entry {
        float logProb;
        float backoff;

        bool operator==(const Entry&) const = default;
    };

    static constexpr float log10ToNat = 2.3025851f;
    static constexpr float unkLogProb = -23.026f;

    std::unordered_map<std::string, Entry> unigrams;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

    // Reads the 1-gram and 2-gram sections of an ARPA file (base-10 values). Fields are separated by
    // tabs or spaces, so both the standard layout ("-1.2<TAB>the cat<TAB>-0.3") and one tab between
    // every field are read. A line whose first field is not a number, or that is not UTF-8, is
    // skipped with a warning. Throws `ARPAError` when the file cannot be opened.
    static ARPALanguageModel load(const std::filesystem::path& from);

    // The bigram's log probability when there is one, else the previous word's back-off plus the
    // word's unigram log probability (`unkLogProb` for an unknown word).
    float score(const std::string& word, const std::optional<std::string>& prev) const;
};

}  // namespace sonavox
