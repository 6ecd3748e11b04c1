/*
 * Checks the value types of the engine: its configuration, voice style files, voices and estimator
 * choices. Small builders produce style documents whose numbers count upwards, so the position of
 * each loaded value can be verified, and variations on them give malformed or misshapen files.
 * Those files are written to a temporary folder and loaded, and a helper returns the resulting
 * error for comparison. Configurations and style data are also encoded and decoded again to show
 * that nothing is lost.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sonavox/Shared/CaseIterable.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Voice.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3VoiceStyleData.hpp"
#include "platform/Foundation/JSONDecoding.hpp"
#include "tests/support/CaseIterableTesting.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

using nlohmann::json;

// A style component whose values count up from `first` in row-major order; `filled` outer rows of
// the middle dim are written (all when negative).
json component(const std::vector<std::int64_t>& dims, float first, std::int64_t filled = -1) {
    // With dims that are not three long, the data stays an empty array. That is enough for the
    // shape tests, where the stated dims are what gets refused.
    auto data = json::array();
    if (dims.size() == 3) {
        float value = first;
        for (std::int64_t a = 0; a < dims[0]; ++a) {
            auto rows = json::array();
            for (std::int64_t b = 0; b < (filled < 0 ? dims[1] : filled); ++b) {
                auto row = json::array();
                // The counter is a float, but the values used here stay far below 2^24, so each
                // step of one is exact.
                for (std::int64_t c = 0; c < dims[2]; ++c) row.push_back(value++);
                rows.push_back(row);
            }
            data.push_back(rows);
        }
    }
    return {{"data", data}, {"dims", dims}, {"type", "float32"}};
}

// By default the first component holds 0 to 12799 and the second starts at 100000. The ranges do
// not overlap, so values that land in the wrong component are noticed.
json style(json ttl = component({1, 50, 256}, 0), json dp = component({1, 8, 16}, 100000)) {
    return {{"style_ttl", std::move(ttl)}, {"style_dp", std::move(dp)}};
}

// Writing the same name again replaces the earlier content. The stream is closed when its
// statement ends, so the returned path can be read at once.
std::filesystem::path written(const testsupport::TemporaryDirectory& folder, const std::string& name,
                              const std::string& text) {
    const auto path = folder / name;
    std::ofstream(path) << text;
    return path;
}

// Returns the error of a load that should fail. If the load succeeds, a failure is recorded and
// the error returned has a kind that these tests do not expect.
Supertonic3Error loadError(const std::filesystem::path& path) {
    try {
        Supertonic3VoiceStyle::load(path);
    } catch (const Supertonic3Error& error) {
        return error;
    }
    ADD_FAILURE() << "loaded " << path;
    return Supertonic3Error::emptyText();
}

// Unknown keys are ignored on reading and absent on writing, while a missing or mistyped known key
// is an error and is not replaced by its default.
TEST(Supertonic3Config, DecodesStrictlyAndEncodesTheFourKeys) {
    const auto complete = json::parse(R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256, "extra": 1},
                                          "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}, "other": "x"})");
    const auto config = Supertonic3Config::fromJSON(complete);
    EXPECT_EQ(config, (Supertonic3Config{.ae = {24000, 256}, .ttl = {4, 32}}));
    // The whole document is compared, so the "extra" and "other" keys of the input must not
    // reappear.
    EXPECT_EQ(config.toJSON(), json::parse(R"({"ae": {"sample_rate": 24000, "base_chunk_size": 256},
                                               "ttl": {"chunk_compress_factor": 4, "latent_dim": 32}})"));
    EXPECT_EQ(Supertonic3Config::fromJSON(Supertonic3Config::defaults.toJSON()), Supertonic3Config::defaults);
    EXPECT_EQ(Supertonic3Config::defaults, (Supertonic3Config{.ae = {44100, 512}, .ttl = {6, 24}}));

    // Covers a missing and a null section, a missing and a null number, a number given as a
    // string, a fraction, and arrays in place of objects. The fraction 6.5 must not be rounded or
    // cut to an integer.
    const char* broken[] = {
        R"({"ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
        R"({"ae": null, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
        R"({"ae": {"sample_rate": 44100}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
        R"({"ae": {"sample_rate": null, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
        R"({"ae": {"sample_rate": "44100", "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
        R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6.5, "latent_dim": 24}})",
        R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512}, "ttl": [6, 24]})",
        R"([44100])",
    };
    for (const auto* text : broken) {
        EXPECT_THROW(Supertonic3Config::fromJSON(json::parse(text)), platform::foundation::DecodingError) << text;
    }
}

TEST(Supertonic3VoiceStyle, LoadsFlattenedValuesAndTheNameOfTheFile) {
    const testsupport::TemporaryDirectory folder;
    const auto loaded = Supertonic3VoiceStyle::load(written(folder, "F3.json", style().dump()));
    // The name is taken from the file name without its extension; the document itself has no name.
    EXPECT_EQ(loaded.name, "F3");
    EXPECT_EQ(loaded.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
    EXPECT_EQ(loaded.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
    // 1 * 50 * 256 = 12800 and 1 * 8 * 16 = 128 values.
    ASSERT_EQ(loaded.ttlValues.size(), 12800U);
    ASSERT_EQ(loaded.dpValues.size(), 128U);
    // Row-major order puts element [0][b][c] at b * 256 + c, so [0][1][0] has to be 256. ASSERT
    // stops at the first wrong value and avoids thousands of messages.
    for (std::size_t index = 0; index < loaded.ttlValues.size(); ++index) ASSERT_EQ(loaded.ttlValues[index], index);
    for (std::size_t index = 0; index < loaded.dpValues.size(); ++index) ASSERT_EQ(loaded.dpValues[index], 100000 + index);

    // The count of values is the synthesizer's check, not the loader's.
    const auto half = Supertonic3VoiceStyle::load(written(folder, "half.json", style(component({1, 50, 256}, 0, 25)).dump()));
    // Just 25 of the 50 rows are written, so 25 * 256 = 6400 values are loaded while the dims
    // still say 50.
    EXPECT_EQ(half.ttlValues.size(), 6400U);
    EXPECT_EQ(half.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));

    // The default document must survive decoding, encoding and decoding again unchanged.
    const auto data = Supertonic3VoiceStyleData::fromJSON(style());
    EXPECT_EQ(Supertonic3VoiceStyleData::fromJSON(data.toJSON()), data);
}

// Three stages can fail: reading the file, decoding it and checking its dims. The first two share
// a kind and differ by the "decode: " part of the message, while the third has a kind of its own.
TEST(Supertonic3VoiceStyle, RefusesUnreadableMalformedAndMisshapenFiles) {
    const testsupport::TemporaryDirectory folder;
    const auto missing = folder / "none.json";
    const auto unreadable = loadError(missing);
    EXPECT_EQ(unreadable.kind(), Supertonic3Error::Kind::voiceStyleLoadFailed);
    EXPECT_TRUE(unreadable.errorDescription().starts_with("Supertonic3 voice style load failed at " + missing.string() + ": "));
    // A file that cannot be read must not be reported as one with bad content.
    EXPECT_EQ(unreadable.errorDescription().find("decode: "), std::string::npos);

    // Even the "type" field is checked for being a string, although the dims and the values are
    // intact.
    auto mistyped = style();
    mistyped["style_dp"]["type"] = 5;
    auto withoutDp = style();
    withoutDp.erase("style_dp");
    // Truncated JSON, a field of the wrong type, a missing component and an array at the top
    // level.
    for (const auto& text : {std::string("{"), mistyped.dump(), withoutDp.dump(), std::string("[]")}) {
        const auto path = written(folder, "bad.json", text);
        const auto error = loadError(path);
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::voiceStyleLoadFailed) << text;
        EXPECT_TRUE(error.errorDescription().starts_with("Supertonic3 voice style load failed at " + path.string() +
                                                         ": decode: "))
            << error.errorDescription();
    }

    const struct {
        json file;
        std::string description;
    } shapes[] = {
        {style(component({50, 256}, 0)),
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [50, 256]"},
        // The text encoder's style is checked first.
        {style(component({1, 50, 255}, 0), component({1, 8, 17}, 0)),
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 255]"},
        {style(component({1, 50, 256}, 0), component({1, 16, 8}, 0)),
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 16, 8]"},
    };
    // The last row has 16 * 8 = 128 values, as many as 8 * 16, so the dims must be compared one by
    // one and not by their product.
    for (const auto& row : shapes) {
        const auto error = loadError(written(folder, "shape.json", row.file.dump()));
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::voiceStyleShapeMismatch);
        EXPECT_EQ(error.errorDescription(), row.description);
    }
}

// Looking up a voice by name ignores case, but converting a raw value does not: "f2" is found by
// name and rejected as a raw value. An unknown name gives nullopt and no default voice.
TEST(Supertonic3Voice, RawValuesNamesAndFiles) {
    using enum Supertonic3Voice;
    testsupport::expectCasesWithRawValues<Supertonic3Voice, std::string>(
        {{f1, "F1"}, {f2, "F2"}, {f3, "F3"}, {f4, "F4"}, {f5, "F5"},
         {m1, "M1"}, {m2, "M2"}, {m3, "M3"}, {m4, "M4"}, {m5, "M5"}});
    EXPECT_EQ(defaultSupertonic3Voice, m1);
    EXPECT_EQ(supertonic3VoiceFromName("f2"), f2);
    EXPECT_EQ(supertonic3VoiceFromName("M5"), m5);
    EXPECT_EQ(supertonic3VoiceFromName("f6"), std::nullopt);
    EXPECT_EQ(fromRawValue<Supertonic3Voice>(std::string("f2")), std::nullopt);
    // The path uses the upper-case raw value and is relative to the repository folder.
    EXPECT_EQ(fileName(f2), "voice_styles/F2.json");
}

// The download variant joins the kind of estimator and the quantisation, as in "ane-int4" and
// "dyn-int6". The fp16 estimator has no quantisation and so no variant.
TEST(Supertonic3VectorEstimator, QuantisationsVariantsAndEquality) {
    using enum Supertonic3Quantization;
    testsupport::expectCasesWithRawValues<Supertonic3Quantization, std::string>(
        {{int8, "int8"}, {int6, "int6"}, {int4, "int4"}});
    // Raw values are matched with regard to case here too.
    EXPECT_EQ(fromRawValue<Supertonic3Quantization>(std::string("INT8")), std::nullopt);

    using E = Supertonic3VectorEstimator;
    EXPECT_EQ(E::defaultEstimator(), E::aneBucketed(int4));
    EXPECT_EQ(E::defaultEstimator().downloadVariant(), "ane-int4");
    EXPECT_EQ(E::dynamic(int6).downloadVariant(), "dyn-int6");
    EXPECT_EQ(E::fp16Dynamic().downloadVariant(), std::nullopt);
    // Two estimators are equal only if both kind and quantisation agree: this pair differs in the
    // quantisation, the next one in the kind.
    EXPECT_NE(E::dynamic(int8), E::dynamic(int6));
    EXPECT_NE(E::dynamic(int4), E::aneBucketed(int4));
    EXPECT_EQ(E::fp16Dynamic(), E::fp16Dynamic());
    // Goes through the quantisations so that an fp16 estimator cannot compare equal to another
    // kind through some default quantisation.
    for (const auto quantization : allCases<Supertonic3Quantization>()) {
        EXPECT_NE(E::fp16Dynamic(), E::dynamic(quantization));
        EXPECT_NE(E::fp16Dynamic(), E::aneBucketed(quantization));
    }
}

}  // namespace
}  // namespace sonavox
