#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sonavox {

// One voice: 510 style rows of 256 floats, row r serving an input of r + 1 phoneme symbols.
// Columns 0-127 of a row are the timbre half, 128-255 the style half.
class DozidiZuzVoicePack {
public:
    struct Slice {
        std::vector<float> styleS;
        std::vector<float> styleTimbre;
    };

    // `invalidVoicePack` unless there are exactly 130,560 values.
    explicit DozidiZuzVoicePack(std::vector<float> storage);

    // The binary form: the floats little-endian, no header. `voicePackMissing`, `invalidVoicePack`
    // or the file's read error.
    static DozidiZuzVoicePack load(const std::filesystem::path& url);
    // The hub's JSON form: members "1" to "510", each 256 numbers. `invalidVoicePack` or the JSON
    // parser's error.
    static DozidiZuzVoicePack loadFromJSON(std::string_view bytes);

    // The exact inverse of `load`.
    std::string binaryData() const;
    // The row for an input of `phonemeCount` symbols (clamped to the table), split in halves.
    Slice slice(int phonemeCount) const;
    const std::vector<float>& storage() const { return storage_; }

private:
    std::vector<float> storage_;
};

}  // namespace sonavox
