/*
 * Checks how a voice pack is read from binary and from JSON, and how a phoneme count picks the
 * style vectors. A pack is a table of 510 rows by 256 floats, 130560 values or 522240 bytes. The
 * test tables encode row and column in each value, so a shifted row or swapped half is visible at
 * once. Malformed input must be refused with a message that names the first fault found.
 */
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzVoicePack.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

// Row r holds r + column / 1000 (exact enough to name its row and column).
std::vector<float> recognisableStorage() {
    std::vector<float> storage;
    for (int row = 0; row < 510; ++row) {
        for (int column = 0; column < 256; ++column) storage.push_back(static_cast<float>(row) + column / 1000.0F);
    }
    return storage;
}

// JSON keys count from 1 while table rows count from 0, so key "1" becomes row 0 and key "510" row
// 509.
nlohmann::json makeJsonPack() {
    nlohmann::json pack = nlohmann::json::object();
    for (int row = 1; row <= 510; ++row) {
        auto values = nlohmann::json::array();
        // Integers and fractions both count as numbers.
        for (int column = 0; column < 256; ++column) {
            values.push_back(column == 0 ? nlohmann::json(row) : nlohmann::json(row + column / 1000.0));
        }
        pack[std::to_string(row)] = values;
    }
    return pack;
}

const nlohmann::json& jsonPack() {
    // Built once, on first use, and then shared; tests that change it take a copy.
    static const nlohmann::json pack = makeJsonPack();
    return pack;
}

// Runs the body and returns the message of the invalid-pack error it must throw. Other exception
// types are not caught.
std::string invalidMessage(const std::function<void()>& body) {
    try {
        body();
    } catch (const DozidiZuzError& error) {
        EXPECT_EQ(error.kind(), DozidiZuzError::Kind::invalidVoicePack);
        return error.what();
    }
    ADD_FAILURE() << "no error";
    return {};
}

TEST(DozidiZuzVoicePack, BinaryFilesLoadOnlyAtTheExactSize) {
    testsupport::TemporaryDirectory folder;
    const DozidiZuzVoicePack pack(recognisableStorage());
    const auto bytes = pack.binaryData();
    ASSERT_EQ(bytes.size(), 522240U);
    // Little-endian: 1.001 (row 1, column 1) is 0x3F80_20C5.
    EXPECT_EQ(static_cast<unsigned char>(bytes[256 * 4 + 4 + 3]), 0x3F);
    const auto file = folder / "af.bin";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // load opens the file.
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(DozidiZuzVoicePack::load(file).storage(), pack.storage());

    // One byte too many fails the multiple-of-4 check, which comes before the element count.
    std::ofstream(file, std::ios::binary) << bytes << 'x';
    EXPECT_EQ(invalidMessage([&] { DozidiZuzVoicePack::load(file); }),
              "DozidiZuz voice pack is invalid: file size 522241 is not a multiple of sizeof(Float)=4");
    // Dropping four bytes keeps a multiple of 4: 522236 / 4 = 130559, one element short.
    std::ofstream(file, std::ios::binary) << bytes.substr(4);
    EXPECT_EQ(invalidMessage([&] { DozidiZuzVoicePack::load(file); }),
              "DozidiZuz voice pack is invalid: expected 130560 fp32 elements, got 130559");
    try {
        DozidiZuzVoicePack::load(folder / "none.bin");
        ADD_FAILURE();
    } catch (const DozidiZuzError& error) {
        EXPECT_EQ(error.kind(), DozidiZuzError::Kind::voicePackMissing);
    }
}

TEST(DozidiZuzVoicePack, JSONRowsOneTo510AreTheTable) {
    auto json = jsonPack();
    // Keys outside 1 to 510 are passed over, even when their values are not rows.
    json["0"] = "ignored";
    json["511"] = nlohmann::json::array({1});
    const auto pack = DozidiZuzVoicePack::loadFromJSON(json.dump());
    EXPECT_EQ(pack.storage()[1], static_cast<float>(1.001));
    EXPECT_EQ(pack.storage()[0], 1.0F);
    // The last element of the table: key "510", column 255.
    EXPECT_EQ(pack.storage()[509 * 256 + 255], static_cast<float>(510 + 0.255));
    EXPECT_EQ(DozidiZuzVoicePack::load([&] {
                  // Static, so the directory object outlives the lambda, which returns only a path
                  // that load has yet to read.
                  static testsupport::TemporaryDirectory folder;
                  std::ofstream(folder / "v.bin", std::ios::binary) << pack.binaryData();
                  return folder / "v.bin";
              }()).storage(),
              pack.storage());

    // Two rows are bad at once: 510 is one value short and 400 is text. Row 400 is reported first,
    // and 510 only after 400 is restored.
    auto shortRow = jsonPack();
    shortRow["510"].erase(shortRow["510"].size() - 1);
    shortRow["400"] = "not a row";
    EXPECT_EQ(invalidMessage([&] { DozidiZuzVoicePack::loadFromJSON(shortRow.dump()); }),
              "DozidiZuz voice pack is invalid: JSON voice pack row 400 missing or not 256 numbers");
    shortRow["400"] = jsonPack()["400"];
    EXPECT_EQ(invalidMessage([&] { DozidiZuzVoicePack::loadFromJSON(shortRow.dump()); }),
              "DozidiZuz voice pack is invalid: JSON voice pack row 510 missing or not 256 numbers");
    auto textValue = jsonPack();
    // A number written as text is not converted; it makes the whole row invalid.
    textValue["3"][7] = "0.5";
    EXPECT_EQ(invalidMessage([&] { DozidiZuzVoicePack::loadFromJSON(textValue.dump()); }),
              "DozidiZuz voice pack is invalid: JSON voice pack row 3 missing or not 256 numbers");
    EXPECT_EQ(invalidMessage([] { DozidiZuzVoicePack::loadFromJSON("[1, 2]"); }),
              "DozidiZuz voice pack is invalid: JSON voice pack is not an object");
    // Broken JSON syntax is not turned into a voice pack error: the parser's own exception comes
    // through.
    EXPECT_THROW(DozidiZuzVoicePack::loadFromJSON("{\"1\": ["), nlohmann::json::parse_error);
}

TEST(DozidiZuzVoicePack, SliceTakesTheRowForTheLengthUpperHalfFirst) {
    const DozidiZuzVoicePack pack(recognisableStorage());
    // The row is the phoneme count less one, held between 0 and 509: 2 gives row 1, -3 gives row 0
    // and 1000 gives row 509.
    const struct {
        int phonemes;
        int row;
    } table[] = {{-3, 0}, {0, 0}, {1, 0}, {2, 1}, {510, 509}, {1000, 509}};
    for (const auto& entry : table) {
        const auto slice = pack.slice(entry.phonemes);
        ASSERT_EQ(slice.styleS.size(), 128U);
        ASSERT_EQ(slice.styleTimbre.size(), 128U);
        // styleS is columns 128 to 255 and styleTimbre columns 0 to 127. The expected values
        // repeat the arithmetic that filled the table, so exact float comparison works.
        EXPECT_EQ(slice.styleS.front(), static_cast<float>(entry.row) + 128 / 1000.0F) << entry.phonemes;
        EXPECT_EQ(slice.styleS.back(), static_cast<float>(entry.row) + 255 / 1000.0F);
        EXPECT_EQ(slice.styleTimbre.front(), static_cast<float>(entry.row));
        EXPECT_EQ(slice.styleTimbre.back(), static_cast<float>(entry.row) + 127 / 1000.0F);
    }
    // The constructor checks the size too, so a pack of the wrong length cannot be built from
    // memory either.
    EXPECT_EQ(invalidMessage([] { DozidiZuzVoicePack(std::vector<float>(10)); }),
              "DozidiZuz voice pack is invalid: expected 130560 fp32 elements, got 10");
}

}  // namespace
}  // namespace sonavox
