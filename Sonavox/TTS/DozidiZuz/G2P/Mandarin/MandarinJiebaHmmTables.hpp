#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonavox {

// The tag of a character within a word.
enum class JiebaHmmState { begin = 0, middle = 1, end = 2, single = 3 };
std::optional<JiebaHmmState> jiebaHmmStateFromRawValue(int rawValue);

// The log probabilities of the jieba segmenter's four-state model, and their three table files
// ("jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"): little-endian 32-bit
// floats, the emission file in records of a code point and four floats.
class MandarinJiebaHmmTables {
public:
    using Row = std::array<double, 4>;

    class LoadError : public std::runtime_error {
    public:
        // "Jieba HMM table " + name + " is truncated".
        static LoadError truncated(const std::string& name);
        // "Jieba HMM table " + name + " has size " + actual + " bytes, expected " + expected.
        static LoadError wrongSize(const std::string& name, std::size_t expected, std::size_t actual);

    private:
        using std::runtime_error::runtime_error;
    };

    // The emission log probability of a character the table lacks, in every state.
    static constexpr double unknownCharLogProb = -3.14e38;

    // Throws std::invalid_argument for an emission row of other than four values.
    MandarinJiebaHmmTables(std::array<double, 4> start, std::array<Row, 4> trans,
                           std::unordered_map<std::string, std::vector<double>> emit);
    // Throws LoadError at the first problem, in the order start, trans, emit.
    MandarinJiebaHmmTables(std::string_view startData, std::string_view transData, std::string_view emitData);
    // Reads all three files before parsing; read errors pass unchanged.
    static MandarinJiebaHmmTables load(const std::filesystem::path& directory);

    struct Files {
        std::string start;
        std::string trans;
        std::string emit;
    };
    // Values narrowed to 32-bit floats; emission records by ascending code point, each key
    // reduced to its first scalar.
    Files encoded() const;

    const std::array<double, 4>& start() const { return start_; }
    const std::array<Row, 4>& trans() const { return trans_; }
    const std::unordered_map<std::string, Row>& emit() const { return emit_; }

private:
    MandarinJiebaHmmTables() = default;

    std::array<double, 4> start_{};
    std::array<Row, 4> trans_{};
    std::unordered_map<std::string, Row> emit_;
};

}  // namespace sonavox
