/*
 * Loads word unigrams and bigrams from an ARPA text file and scores a word given the one before
 * it. Loading pulls lines from a chunked reader, remembers the latest section header, and files
 * each data line in the table that header selects. Values are converted from base 10 to natural
 * logarithms as they are stored, so scoring only looks up and adds.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include <algorithm>
#include <fstream>
#include <utility>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

const AppLogger& logger() {
    static const AppLogger instance("ARPALanguageModel");
    return instance;
}

// Splits the file into lines on raw bytes, reading it in chunks.
class ARPALineReader {
public:
    explicit ARPALineReader(const std::filesystem::path& path) : file_(path, std::ios::binary) {}

    bool isOpen() const { return file_.is_open(); }

    // The next line's bytes, without its line feed; none at the end of the file.
    std::optional<std::string> readLine() {
        while (true) {
            // The search resumes at scanned_, the part of the buffer already known to hold no line
            // feed, so a line spanning many chunks is not searched again from its start. Taking a
            // line out shifts the remaining bytes, hence the reset to 0.
            if (const auto feed = buffer_.find('\n', scanned_); feed != std::string::npos) {
                std::string line = buffer_.substr(0, feed);
                buffer_.erase(0, feed + 1);
                scanned_ = 0;
                return line;
            }
            scanned_ = buffer_.size();
            if (eof_) {
                if (buffer_.empty()) return std::nullopt;
                // A last line without a line feed is still returned. This empties the buffer, so
                // the next call reports the end.
                return std::exchange(buffer_, {});
            }
            std::string chunk(chunkSize, '\0');
            file_.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            const auto read = static_cast<size_t>(file_.gcount());
            if (read == 0) eof_ = true;
            buffer_.append(chunk, 0, read);
        }
    }

private:
    static constexpr size_t chunkSize = 65536;

    std::ifstream file_;
    std::string buffer_;
    size_t scanned_ = 0;
    bool eof_ = false;
};

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    for (const char c : line) {
        if (c == '\t' || c == ' ') {
            // Empty fields are not stored, so a run of tabs and spaces acts as one separator and
            // leading separators do not shift the field positions.
            if (!field.empty()) fields.push_back(std::exchange(field, {}));
        } else {
            field += c;
        }
    }
    if (!field.empty()) fields.push_back(field);
    return fields;
}

// The back-off is optional: when the field is absent or not a number it becomes 0, which leaves a
// score unchanged. For "-1.0 cat -0.3" with backoffField 2, the entry is about {-2.3026, -0.6908}.
ARPALanguageModel::Entry entry(float logProb, const std::vector<std::string>& fields, size_t backoffField) {
    const float backoff = fields.size() > backoffField
                              ? platform::foundation::parseFloat(fields[backoffField]).value_or(0.0f)
                              : 0.0f;
    return {logProb * ARPALanguageModel::log10ToNat, backoff * ARPALanguageModel::log10ToNat};
}

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& from) {
    ARPALineReader reader(from);
    if (!reader.isOpen()) throw ARPAError::cannotOpen(from.string());
    ARPALanguageModel model;
    std::string section;
    while (const auto bytes = reader.readLine()) {
        const auto line = platform::foundation::trimmingWhitespaceAndNewlines(*bytes);
        if (!platform::foundation::isValidUTF8(line)) {
            // Shown with its invalid bytes replaced, so that the log stays text.
            logger().warning("Skipping malformed ARPA line: " + platform::foundation::nfc(line));
            continue;
        }
        // This test must precede the general backslash test, which would otherwise take the data
        // header for a section name.
        if (line.empty() || line.starts_with("\\data\\")) continue;
        if (line == "\\end\\") break;
        if (line.starts_with('\\')) {
            // Any other header is remembered too. Under "\\3-grams:", for example, lines match
            // neither branch below and are dropped, though a bad first field there still logs a
            // warning.
            section = line;
            continue;
        }
        if (line.starts_with("ngram ")) continue;
        const auto fields = fieldsOf(line);
        const auto logProb = fields.empty() ? std::nullopt : platform::foundation::parseFloat(fields[0]);
        if (!logProb) {
            logger().warning("Skipping malformed ARPA line: " + line);
            continue;
        }
        if (section == "\\1-grams:" && fields.size() >= 2) {
            // Assignment means that a repeated word replaces its earlier entry; the bigram table
            // does the same for a repeated pair.
            model.unigrams[fields[1]] = entry(*logProb, fields, 2);
        } else if (section == "\\2-grams:" && fields.size() >= 3) {
            model.bigrams[fields[1]][fields[2]] = entry(*logProb, fields, 3);
        }
    }
    return model;
}

float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& prev) const {
    float backoff = 0;
    if (prev) {
        if (const auto following = bigrams.find(*prev); following != bigrams.end()) {
            if (const auto bigram = following->second.find(word); bigram != following->second.end()) {
                return bigram->second.logProb;
            }
        }
        // Reached only when the pair has no bigram. A previous word that is itself unknown adds no
        // back-off. With a stored back-off of -0.7 and a unigram of -2.3 the result is -3.0; an
        // unknown word takes unkLogProb in place of the -2.3.
        if (const auto previous = unigrams.find(*prev); previous != unigrams.end()) backoff = previous->second.backoff;
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram == unigrams.end() ? unkLogProb : unigram->second.logProb);
}

}  // namespace sonavox
