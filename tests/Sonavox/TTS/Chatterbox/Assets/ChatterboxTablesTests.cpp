/*
 * Checks reading the safetensors files that hold the embedding tables and the default voice, and
 * validating their dimensions afterwards. The tests build files byte by byte, often with one
 * tensor or header entry replaced, write them to a temporary folder and load them. Loading checks
 * the header, element types, byte lengths and shapes. The widths and row counts the models need
 * are left to the separate validate step, which is why the tiny tables used here load at all.
 */
#include "Sonavox/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "platform/Accelerate/Float16.hpp"
#include <system_error>
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace st = testsupport::safetensors;

// Sends each value through half precision and back, which gives exactly what an F16 tensor can
// hold. For example 0.1 becomes 0.0999755859375, while 65504 stays as it is.
std::vector<float> halfRounded(const std::vector<float>& values) {
    std::vector<float> rounded;
    for (const float v : values) rounded.push_back(platform::accelerate::floatFromFloat16(platform::accelerate::float16FromFloat(v)));
    return rounded;
}

// The four tables, small, with `first` in place of "text_emb".
std::vector<st::Tensor> tablesWith(st::Tensor first) {
    // The other three tables are well formed, so a defect in a test file can only come from
    // `first`. The last one has a single dimension and is read as one row.
    return {std::move(first), {"speech_emb", "F32", {1, 2}, st::floatBytes({1, 2})},
            {"text_pos_emb", "F32", {1, 2}, st::floatBytes({3, 4})}, {"speech_pos_emb", "F16", {2}, st::float16Bytes({5, 6})}};
}

// A voice file with the prompt tokens supplied by the caller. The features have shape 2 × 1 × 2,
// so reading them also exercises the folding of leading dimensions into rows.
std::vector<st::Tensor> voiceWith(st::Tensor promptTokens) {
    return {{"t3_cond_emb", "F32", {1, 2}, st::floatBytes({1, 2})},
            {"prompt_feat", "F16", {2, 1, 2}, st::float16Bytes({0.5f, 1.5f, 2.5f, 3.5f})},
            std::move(promptTokens),
            {"embedding", "F32", {1, 3}, st::floatBytes({7, 8, 9})}};
}

class ChatterboxTablesTest : public testing::Test {
protected:
    std::filesystem::path write(const std::string& bytes, const std::string& name = "tables.safetensors") {
        const auto path = folder_ / name;
        st::writeFile(path, bytes);
        return path;
    }

    // The description of the error that loading the bytes gives, or "loaded".
    std::string failure(const std::string& bytes, bool voice = false) {
        // Only ChatterboxError is caught, and its kind is checked on the way. Read errors and JSON
        // syntax errors pass through, since a separate test expects those unchanged.
        try {
            if (voice) {
                ChatterboxTables::loadVoice(write(bytes, "voice-default.safetensors"));
            } else {
                ChatterboxTables::load(write(bytes));
            }
        } catch (const ChatterboxError& error) {
            EXPECT_EQ(error.kind(), ChatterboxError::Kind::malformedAsset);
            return error.what();
        }
        return "loaded";
    }

    testsupport::TemporaryDirectory folder_;
};

// Builds a file whose header entry for the first tensor is replaced while the data section stays
// intact, so the header alone is at fault.
std::string withOffsets(const std::vector<st::Tensor>& tensors, const nlohmann::json& firstEntry) {
    auto header = st::header(tensors);
    header[tensors.front().name] = firstEntry;
    return st::file(header.dump(), st::dataSection(tensors));
}

TEST_F(ChatterboxTablesTest, MalformedFilesNameTheirDefect) {
    const std::string prefix = "Chatterbox asset is malformed: ";
    const auto valid = tablesWith({"text_emb", "F32", {1, 2}, st::floatBytes({1, 2})});
    // The tensors hold 8 + 8 + 8 + 4 bytes, the last being two half floats. An end offset one
    // above the payload size is the smallest that runs past the data.
    const auto payload = st::dataSection(valid).size();
    struct Row {
        std::string name, bytes, message;
        bool voice = false;
    };
    // The order of checks shows in the rows. An odd byte count is reported before a shape mismatch
    // and before an unsupported type: BF16 with 11 bytes complains about alignment, with 12 about
    // the type. F16 of shape 2 × 3 needs 12 bytes, so 10 pass the alignment check and fail on the
    // shape. Both overflow rows multiply out to 2^64, one in the leading dimensions, the other
    // only when the last is included. The entry "zeta" is reported before "alpha", so entries are
    // checked in file order and not sorted by name.
    const std::vector<Row> rows = {
        {"seven bytes", std::string(7, '\0'), "tables.safetensors: truncated header"},
        {"negative header length", st::int64Bytes(-1) + "{}", "tables.safetensors: bad JSON header"},
        {"header past the end", st::int64Bytes(3) + "{}", "tables.safetensors: bad JSON header"},
        {"header not an object", st::file("[1, 2]", ""), "tables.safetensors: bad JSON header"},
        {"only metadata", st::file(R"({"__metadata__": {"format": "pt"}})", ""), "missing tensor 'text_emb'"},
        {"offsets reversed", withOffsets(valid, {{"dtype", "F32"}, {"shape", {1, 2}}, {"data_offsets", {10, 4}}}),
         "tables.safetensors: entry text_emb"},
        {"offsets past the payload", withOffsets(valid, {{"dtype", "F32"}, {"shape", {1, 2}}, {"data_offsets", {0, payload + 1}}}),
         "tables.safetensors: entry text_emb"},
        {"negative begin", withOffsets(valid, {{"dtype", "F32"}, {"shape", {1, 2}}, {"data_offsets", {-1, 4}}}),
         "tables.safetensors: entry text_emb"},
        {"three offsets", withOffsets(valid, {{"dtype", "F32"}, {"shape", {1, 2}}, {"data_offsets", {0, 4, 8}}}),
         "tables.safetensors: entry text_emb"},
        {"no offsets", withOffsets(valid, {{"dtype", "F32"}, {"shape", {1, 2}}}), "tables.safetensors: entry text_emb"},
        {"dtype not a string", withOffsets(valid, {{"dtype", 32}, {"shape", {1, 2}}, {"data_offsets", {0, 8}}}),
         "tables.safetensors: entry text_emb"},
        {"negative dimension", withOffsets(valid, {{"dtype", "F32"}, {"shape", {-1, 2}}, {"data_offsets", {0, 8}}}),
         "tables.safetensors: entry text_emb"},
        {"fractional dimension", withOffsets(valid, {{"dtype", "F32"}, {"shape", {1.5, 2}}, {"data_offsets", {0, 8}}}),
         "tables.safetensors: entry text_emb"},
        {"no shape", withOffsets(valid, {{"dtype", "F32"}, {"data_offsets", {0, 8}}}), "tables.safetensors: entry text_emb"},
        {"entry not an object", withOffsets(valid, "F32"), "tables.safetensors: entry text_emb"},
        {"first defect in file order", st::file(R"({"zeta": 1, "alpha": 2})", ""), "tables.safetensors: entry zeta"},
        {"f16 short of its shape", st::file(tablesWith({"text_emb", "F16", {2, 3}, std::string(10, '\0')})),
         "tensor 'text_emb' shape/data mismatch"},
        {"f16 odd length", st::file(tablesWith({"text_emb", "F16", {2, 3}, std::string(11, '\0')})),
         "tensor 'text_emb': 11 bytes not 2-aligned"},
        {"f32 length", st::file(tablesWith({"text_emb", "F32", {2, 3}, std::string(6, '\0')})),
         "tensor 'text_emb': 6 bytes not 4-aligned"},
        {"bfloat16", st::file(tablesWith({"text_emb", "BF16", {2, 3}, std::string(12, '\0')})),
         "tensor 'text_emb': unsupported dtype BF16"},
        {"bfloat16 odd length", st::file(tablesWith({"text_emb", "BF16", {2, 3}, std::string(11, '\0')})),
         "tensor 'text_emb': 11 bytes not 2-aligned"},
        {"rows overflow", st::file(tablesWith({"text_emb", "F32", {1LL << 32, 1LL << 32, 1}, ""})), "tensor 'text_emb': shape overflow"},
        {"rows times columns overflow", st::file(tablesWith({"text_emb", "F32", {1, 1LL << 62, 4}, ""})),
         "tensor 'text_emb': shape overflow"},
        {"second table missing", st::file({{"text_emb", "F32", {1, 2}, st::floatBytes({1, 2})}}), "missing tensor 'speech_emb'"},
        {"prompt tokens as I64", st::file(voiceWith({"prompt_token", "I64", {1}, st::int64Bytes(3)})),
         "tensor 'prompt_token': expected I32, got I64", true},
        {"prompt tokens of 6 bytes", st::file(voiceWith({"prompt_token", "I32", {1}, std::string(6, '\0')})),
         "tensor 'prompt_token': 6 bytes not 4-aligned", true},
    };
    for (const Row& row : rows) {
        // The row's name is added to the failure text because all rows share this one line.
        EXPECT_EQ(failure(row.bytes, row.voice), row.message == "loaded" ? row.message : prefix + row.message) << row.name;
    }
}

TEST_F(ChatterboxTablesTest, ReadErrorsAndJSONErrorsPassUnchanged) {
    EXPECT_THROW(ChatterboxTables::load(folder_ / "absent.safetensors"), std::system_error);
    // Text that is not JSON at all raises the parser's own error. Valid JSON of the wrong kind,
    // such as the list in the test above, counts as a malformed asset.
    EXPECT_THROW(ChatterboxTables::load(write(st::file("{\"text_emb\": ", ""))), nlohmann::json::parse_error);
}

TEST_F(ChatterboxTablesTest, TablesTakeTheirRowsFromEveryDimensionButTheLast) {
    // Picked for the edges of half precision: 65504 is its largest finite value, 1e-7 falls in the
    // subnormal range and 0.1 has to be rounded. The comparison cannot tell -0.0 from 0.0, so the
    // sign of zero is not checked.
    const std::vector<float> six = {0.5f, -2.0f, 65504.0f, 1e-7f, 0.1f, -0.0f};
    struct Row {
        std::string name;
        st::Tensor tensor;
        std::int64_t rows, cols;
        std::vector<float> values;
    };
    // Columns are the last dimension and rows the product of the others: 2 × 3 × 1 gives 6 rows of
    // 1. A product over no dimensions is 1, so a single dimension of 1024 is one row and a scalar
    // is 1 × 1. With no rows the column count is still kept.
    const std::vector<Row> rows = {
        {"f16 widened", {"text_emb", "F16", {2, 3}, st::float16Bytes(six)}, 2, 3, halfRounded(six)},
        {"f32 as stored", {"text_emb", "F32", {2, 3}, st::floatBytes(six)}, 2, 3, six},
        {"scalar", {"text_emb", "F32", {}, st::floatBytes({4.25f})}, 1, 1, {4.25f}},
        {"one dimension", {"text_emb", "F32", {1024}, st::floatBytes(std::vector<float>(1024, 1.0f))}, 1, 1024,
         std::vector<float>(1024, 1.0f)},
        {"three dimensions", {"text_emb", "F16", {2, 3, 1}, st::float16Bytes(six)}, 6, 1, halfRounded(six)},
        {"no rows", {"text_emb", "F32", {0, 4}, ""}, 0, 4, {}},
    };
    for (const Row& row : rows) {
        const auto tables = ChatterboxTables::load(write(st::file(tablesWith(row.tensor))));
        EXPECT_EQ(tables.textEmb.rows, row.rows) << row.name;
        EXPECT_EQ(tables.textEmb.cols, row.cols) << row.name;
        EXPECT_EQ(tables.textEmb.values, row.values) << row.name;
        // The first tensor changes in size from row to row, so this also shows that the last table
        // is found by its offsets and not at a fixed place.
        EXPECT_EQ(tables.speechPos.values, (std::vector<float>{5, 6})) << row.name;
    }

    // Header and metadata fill the whole file: tensors of no bytes at [0, 0] read as nothing.
    auto header = nlohmann::json::object();
    header["__metadata__"] = {{"format", "pt"}};
    for (const char* name : {"text_emb", "speech_emb", "text_pos_emb", "speech_pos_emb"})
        header[name] = {{"dtype", "F16"}, {"shape", {0, 8}}, {"data_offsets", {0, 0}}};
    const auto empty = ChatterboxTables::load(write(st::file(header.dump(), "")));
    EXPECT_EQ(empty.speechPos.rows, 0);
    // The width comes from the shape in the header, so it survives even though there is no data.
    EXPECT_EQ(empty.speechPos.cols, 8);
    // The Nano loader accepts this same file.
    const auto nano = ChatterboxTables::loadNano(write(st::file(header.dump(), "")));
    EXPECT_EQ(nano.speechEmb.cols, 8);
}

TEST_F(ChatterboxTablesTest, VoicesKeepTokensFeaturesAndTheEmbeddingsValues) {
    // Token values are read as signed 32-bit integers and kept as they are: loading accepts -7
    // without a range check.
    const auto voice = ChatterboxTables::loadVoice(write(st::file(voiceWith({"prompt_token", "I32", {1, 2}, st::int32Bytes({-7, 6561})})),
                                                         "voice-default.safetensors"));
    EXPECT_EQ(voice.condEmb.values, (std::vector<float>{1, 2}));
    // Shape 2 × 1 × 2 becomes 2 · 1 = 2 rows of 2 columns.
    EXPECT_EQ(voice.promptFeat.rows, 2);
    EXPECT_EQ(voice.promptFeat.cols, 2);
    EXPECT_EQ(voice.promptFeat.values, (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(voice.promptTokens, (std::vector<std::int32_t>{-7, 6561}));
    EXPECT_EQ(voice.embedding, (std::vector<float>{7, 8, 9}));
}

TEST(ChatterboxTablesValidation, WidthsRowCountsAndThePromptsLength) {
    using Table = ChatterboxTables::Table;
    // These are the smallest row counts that pass, since one row fewer in any table is rejected
    // below. The tables carry no values, so validation goes by the rows and cols fields alone.
    const ChatterboxTables tables{Table{2454, 1024, {}}, Table{8194, 1024, {}}, Table{256, 1024, {}}, Table{1024, 1024, {}}};
    // 500 tokens go with 1000 feature rows, two per token, and both are at their upper limit.
    const ChatterboxTables::Direz voice{Table{34, 1024, {}}, std::vector<std::int32_t>(500), Table{1000, 80, {}}, std::vector<float>(192)};
    const std::string tablesMismatch = "Chatterbox asset is malformed: tables dimensions mismatch";
    const std::string voiceMismatch = "Chatterbox asset is malformed: voice dimensions mismatch";
    struct Row {
        std::string name;
        std::function<void(ChatterboxTables&, ChatterboxTables::Direz&)> change;
        std::string message;
    };
    // Extra text rows and a different number of conditioning rows are allowed, but widths must
    // match exactly. 501 tokens with 1002 rows keep the ratio of two and still fail, because they
    // exceed the limit. 499 tokens with 999 rows stay under the limit and fail on the ratio, as 2
    // · 499 is 998. When both parts are wrong the tables are reported first.
    const std::vector<Row> rows = {
        {"valid at every bound", [](auto&, auto&) {}, ""},
        {"more rows and conditioning rows", [](auto& t, auto& v) { t.textEmb.rows = 5000; v.condEmb.rows = 1; }, ""},
        {"text rows", [](auto& t, auto&) { t.textEmb.rows = 2453; }, tablesMismatch},
        {"speech rows", [](auto& t, auto&) { t.speechEmb.rows = 8193; }, tablesMismatch},
        {"text position rows", [](auto& t, auto&) { t.textPos.rows = 255; }, tablesMismatch},
        {"speech position rows", [](auto& t, auto&) { t.speechPos.rows = 1023; }, tablesMismatch},
        {"speech position width", [](auto& t, auto&) { t.speechPos.cols = 1023; }, tablesMismatch},
        {"tables before the voice", [](auto& t, auto& v) { t.textEmb.cols = 768; v.condEmb.cols = 768; }, tablesMismatch},
        {"conditioning width", [](auto&, auto& v) { v.condEmb.cols = 768; }, voiceMismatch},
        {"feature width", [](auto&, auto& v) { v.promptFeat.cols = 81; }, voiceMismatch},
        {"1002 feature rows for 501 tokens", [](auto&, auto& v) { v.promptFeat.rows = 1002; v.promptTokens.resize(501); }, voiceMismatch},
        {"2P + 1 feature rows", [](auto&, auto& v) { v.promptFeat.rows = 999; v.promptTokens.resize(499); }, voiceMismatch},
        {"191 embedding values", [](auto&, auto& v) { v.embedding.resize(191); }, voiceMismatch},
    };
    for (const Row& row : rows) {
        // Each row changes fresh copies, so no change carries over into the next row.
        auto t = tables;
        auto v = voice;
        row.change(t, v);
        // Stays empty when validate does not throw, which is what the two valid rows expect.
        std::string message;
        try {
            ChatterboxTables::validate(t, v);
        } catch (const ChatterboxError& error) {
            message = error.what();
        }
        EXPECT_EQ(message, row.message) << row.name;
    }
    auto nanoVoice = voice;
    // The conditioning width is a parameter of validateVoice. The changed voice passes at 768, and
    // the unchanged one, 1024 wide, is refused.
    nanoVoice.condEmb.cols = 768;
    EXPECT_NO_THROW(ChatterboxTables::validateVoice(nanoVoice, 768));
    EXPECT_THROW(ChatterboxTables::validateVoice(voice, 768), ChatterboxError);
}

}  // namespace
}  // namespace sonavox
