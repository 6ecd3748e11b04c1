/*
 * Checks how a language pack's constants and voice snapshots are read from disk, and with which
 * error damaged files are refused. The fixture writes a small valid pack into a temporary folder
 * and catches the loader's log; the tests then spoil a file and compare the whole error, that is
 * case, text, expected and actual number. Voice files are built from tensor lists or from raw
 * header JSON, so a test can break one field and leave the rest valid. Where a file breaks several
 * rules, the expected error shows which check comes first.
 */
#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Sonavox/Shared/AppLogger.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/SafetensorsFile.hpp"
#include "tests/support/SentencePieceModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace st = testsupport::safetensors;
using PocketTtsConstantsLoader::LoadError;
using Case = LoadError::Case;

// What a failed load threw, all of it, for tables of expected errors.
struct Failure {
    Case errorCase;
    std::string message;
    std::int64_t expected = 0;
    std::int64_t actual = 0;

    // Compares all four fields, so the right case with a wrong number still fails.
    bool operator==(const Failure&) const = default;
};

// Lets GoogleTest print a mismatch readably; the operator is found because it shares Failure's
// namespace.
std::ostream& operator<<(std::ostream& stream, const Failure& failure) {
    return stream << static_cast<int>(failure.errorCase) << " '" << failure.message << "' " << failure.expected << "/" << failure.actual;
}

// Empty when load succeeds, which equals no expected Failure. Exceptions other than LoadError pass
// through and fail the test.
std::optional<Failure> failureOf(const std::function<void()>& load) {
    try {
        load();
    } catch (const LoadError& error) {
        return Failure{error.errorCase(), error.message(), error.expected(), error.actual()};
    }
    return std::nullopt;
}

// Counts up from start. The fixture's files use different starts, so swapped or shifted tensors
// would be noticed.
std::vector<float> sequence(std::size_t count, float start) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = start + static_cast<float>(i);
    return values;
}

class PocketTtsConstantsLoaderTest : public ::testing::Test {
protected:
    // Keeps the shared sink and level so that TearDown can give them back, and lowers the level to
    // debug so that the level filter drops none of the loader's messages. The files form a valid
    // pack: 32 floats, two rows of 1,024, a tokenizer and the optional 1,024 floats.
    void SetUp() override {
        previousSink_ = platform::log::setSink(sink_);
        previousLevel_ = AppLogger::minimumLevel();
        AppLogger::setMinimumLevel(AppLogger::Level::debug);
        write("bos_emb.bin", st::floatBytes(sequence(32, 1)));
        write("text_embed_table.bin", st::floatBytes(sequence(2048, 1000)));
        // A piece's id is its place in this list. For "hi" the whole word scores -1 against -5 for
        // the symbol, h and i apart, so id 1 wins.
        write("tokenizer.model", testsupport::sentencepiece::model({{"\u2581", -1}, {"\u2581hi", -1}, {"h", -2}, {"i", -2}}));
        write("bos_before_voice.bin", st::floatBytes(sequence(1024, -1)));
    }
    // GoogleTest also runs this after a failed assertion, so later tests do not inherit the sink
    // or the level.
    void TearDown() override {
        AppLogger::setMinimumLevel(previousLevel_);
        platform::log::setSink(previousSink_);
    }

    void write(const std::string& name, std::string_view bytes) { st::writeConstantsFile(root(), name, bytes); }
    void remove(const std::string& name) { std::filesystem::remove(root() / "constants_bin" / name); }
    // The last folder's name matters: the loader's log names the pack by it, as in "from english".
    std::filesystem::path root() const { return folder_ / "english"; }

    // Keeps the loader's own entries, so messages from other code do not disturb the comparisons.
    std::vector<std::string> logged() const {
        std::vector<std::string> messages;
        for (const auto& entry : sink_->entries()) {
            if (entry.category == "PocketTtsConstantsLoader") messages.push_back(entry.message);
        }
        return messages;
    }

    testsupport::TemporaryDirectory folder_;
    std::shared_ptr<platform::log::MemoryLogSink> sink_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink_;
    AppLogger::Level previousLevel_ = AppLogger::Level::info;
};

TEST_F(PocketTtsConstantsLoaderTest, LoadsThePacksTensorsAndTokenizer) {
    write("bos_emb.bin", st::floatBytes(sequence(32, 1)) + "\x01\x02");  // trailing bytes below 4 are ignored
    const auto bundle = PocketTtsConstantsLoader::load(root());
    EXPECT_EQ(bundle.bosEmbedding, sequence(32, 1));
    EXPECT_EQ(bundle.textEmbedTable, sequence(2048, 1000));  // two rows
    EXPECT_EQ(bundle.bosBeforeVoice, sequence(1024, -1));
    // The text has no space, yet the piece with the meta symbol is found, because encoding puts
    // one in front.
    EXPECT_EQ(bundle.tokenizer.encode("hi"), (std::vector<int>{1}));
    EXPECT_EQ(logged(), (std::vector<std::string>{"Loaded PocketTTS constants from english"}));

    // This file may be missing: its tensor is then empty, and a line about it precedes the success
    // line. The other three are required, as the next test shows.
    remove("bos_before_voice.bin");
    sink_->clear();
    EXPECT_EQ(PocketTtsConstantsLoader::load(root()).bosBeforeVoice, std::nullopt);
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail "
                            "until the language pack is updated",
                            "Loaded PocketTTS constants from english"}));
}

TEST_F(PocketTtsConstantsLoaderTest, EachFileIsCheckedInTurn) {
    struct Change {
        std::string file;
        std::optional<std::string> bytes;  // none: the file is missing
        Failure failure;
    };
    // The sizes count floats, not bytes: 124 bytes are 31 floats, and 3 bytes are none. The
    // embedding table takes whole rows, at least one, so 4,100 bytes fail as 1,025 floats, one
    // beyond a row. The optional file needs its full size once it is present.
    const std::vector<Change> changes = {
        {"bos_emb.bin", std::nullopt, {Case::fileNotFound, "bos_emb"}},
        {"bos_emb.bin", std::string(124, '\0'), {Case::invalidSize, "bos_emb", 32, 31}},
        {"text_embed_table.bin", std::nullopt, {Case::fileNotFound, "text_embed_table"}},
        {"text_embed_table.bin", "", {Case::invalidSize, "text_embed_table", 1024, 0}},
        {"text_embed_table.bin", std::string(3, '\0'), {Case::invalidSize, "text_embed_table", 1024, 0}},
        {"text_embed_table.bin", std::string(4100, '\0'), {Case::invalidSize, "text_embed_table", 1024, 1025}},
        {"tokenizer.model", std::nullopt, {Case::fileNotFound, "tokenizer.model"}},
        {"tokenizer.model", testsupport::sentencepiece::key(1, testsupport::sentencepiece::groupStartType),
         {Case::tokenizerLoadFailed, "invalidData"}},
        {"tokenizer.model", "\x0a\x05", {Case::tokenizerLoadFailed, "unexpectedEnd"}},
        {"bos_before_voice.bin", std::string(4000, '\0'), {Case::invalidSize, "bos_before_voice", 1024, 1000}},
    };
    for (const auto& [file, bytes, failure] : changes) {
        // Read before the change and written back after it, so each change meets an otherwise
        // valid pack.
        const auto saved = platform::foundation::readData(root() / "constants_bin" / file);
        bytes ? write(file, *bytes) : remove(file);
        EXPECT_EQ(failureOf([&] { PocketTtsConstantsLoader::load(root()); }), failure) << file;
        write(file, saved);
    }
    // Shows that the pack is whole again, so the failures came from the changes alone.
    EXPECT_NO_THROW(PocketTtsConstantsLoader::load(root()));
}

TEST_F(PocketTtsConstantsLoaderTest, LoadsAVoiceSnapshotFromItsSanitisedName) {
    // "alba-2!" loses its dash and exclamation mark and so finds this file. The list holds one
    // offset per layer, within a cache of 3 positions.
    write("alba2.safetensors", st::file(st::voiceTensors(3, {3, 2, 0})));
    const auto voice = PocketTtsConstantsLoader::loadVoice("alba-2!", root());
    // A snapshot voice brings cache contents in place of audio frames, so the prompt stays empty.
    EXPECT_TRUE(voice.audioPrompt.empty());
    EXPECT_EQ(voice.promptLength, 0);
    ASSERT_TRUE(voice.cacheSnapshot);
    EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 3);
    ASSERT_EQ(voice.cacheSnapshot->layers.size(), 3u);
    for (std::size_t layer = 0; layer < 3; ++layer) {
        const auto& cache = voice.cacheSnapshot->layers[layer].cache;
        // Two halves of 3 positions with 1,024 values each, 6,144 in all. The places sampled below
        // are the start, the seam between the halves (3,071 and 3,072) and the end.
        ASSERT_EQ(cache.size(), 2u * 3 * 1024);
        for (const std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{3071}, std::size_t{3072}, std::size_t{6143}}) {
            EXPECT_EQ(cache[k], st::codedCacheValue(layer, k)) << layer << " " << k;
        }
    }
    EXPECT_EQ(voice.cacheSnapshot->layers[0].offset, 3);
    EXPECT_EQ(voice.cacheSnapshot->layers[2].offset, 0);
    EXPECT_EQ(logged(), (std::vector<std::string>{"Loaded PocketTTS voice 'alba2' from safetensors (3 layers, seq=3)"}));

    // Letters beyond ASCII, digits and the underscore survive the sanitising. A cache without
    // positions is valid, and so is a full one of 512.
    write("zo\u00eb_1.safetensors", st::file(st::voiceTensors(0, {0})));
    const auto empty = PocketTtsConstantsLoader::loadVoice("zo\u00eb_1", root());
    EXPECT_EQ(empty.cacheSnapshot->cacheSeqLen, 0);
    EXPECT_TRUE(empty.cacheSnapshot->layers[0].cache.empty());
    write("full.safetensors", st::file(st::voiceTensors(512, {512})));
    EXPECT_EQ(PocketTtsConstantsLoader::loadVoice("full", root()).cacheSnapshot->layers[0].offset, 512);

    // Nothing of this name survives, so the error quotes it as given; "bob" is well formed and
    // fails as a missing file.
    EXPECT_EQ(failureOf([&] { PocketTtsConstantsLoader::loadVoice("!-!", root()); }), (Failure{Case::fileNotFound, "invalid voice name: !-!"}));
    EXPECT_EQ(failureOf([&] { PocketTtsConstantsLoader::loadVoice("bob", root()); }), (Failure{Case::fileNotFound, "bob.safetensors"}));
}

// Writes the 8-byte length that opens a safetensors file, lowest byte first. It need not match
// rest, so a test can claim a header longer than the file.
std::string withHeaderLength(std::uint64_t length, std::string_view rest) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
    return bytes + std::string(rest);
}

TEST_F(PocketTtsConstantsLoaderTest, MalformedSafetensorsFilesFailWithTheirTexts) {
    // One tensor beside the metadata, with 8 bytes of data. Its name is not a layer's, yet its
    // fields are checked, so these errors come before the one about absent cache entries.
    const auto entry = [](const std::string& json) { return st::file(R"({"__metadata__": {"format": "pt"}, "t": )" + json + "}", "12345678"); };
    // One above the largest signed 64-bit number; the sum is unsigned, so it does not overflow.
    const auto tooLong = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + 1;
    // A claimed header of 3 bytes needs 8 + 3 = 11 where the file has 10. An entry that is not an
    // object, like "note": 3, is passed over, and the file then fails for want of layers, while an
    // empty object counts as a malformed tensor. 1e300 is a number but fits no 64-bit integer, and
    // the span from 6 to 2 runs backwards.
    const std::vector<std::pair<std::string, Failure>> cases = {
        {"1234567", {Case::invalidSize, "v.safetensors: too small", 8, 7}},
        {withHeaderLength(tooLong, ""),
         {Case::invalidSize, "v.safetensors: header length 9223372036854775808 exceeds Int.max", std::numeric_limits<std::int64_t>::max(), 8}},
        {withHeaderLength(3, "{}"), {Case::invalidSize, "v.safetensors: header overflow", 10, 3}},
        {st::file("[1, 2]", ""), {Case::malformed, "v.safetensors: header is not a JSON object"}},
        {st::file(R"({"__metadata__": {"format": "pt"}, "note": 3})", ""),
         {Case::invalidSize, "v.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0}},
        {entry("{}"), {Case::malformed, "v.safetensors: malformed entry 't'"}},
        {entry(R"({"dtype": 4, "shape": [1], "data_offsets": [0, 4]})"), {Case::malformed, "v.safetensors: malformed entry 't'"}},
        {entry(R"({"dtype": "F32", "data_offsets": [0, 4]})"), {Case::malformed, "v.safetensors: malformed entry 't'"}},
        {entry(R"({"dtype": "F32", "shape": [1], "data_offsets": [0, 4, 8]})"), {Case::malformed, "v.safetensors: malformed entry 't'"}},
        {entry(R"({"dtype": "F32", "shape": [1, "2"], "data_offsets": [0, 4]})"), {Case::malformed, "v.safetensors: bad shape for 't'"}},
        {entry(R"({"dtype": "F32", "shape": [1e300], "data_offsets": [0, 4]})"), {Case::malformed, "v.safetensors: bad shape for 't'"}},
        {entry(R"({"dtype": "F32", "shape": [1], "data_offsets": [0, null]})"), {Case::malformed, "v.safetensors: bad offsets for 't'"}},
        {entry(R"({"dtype": "F32", "shape": [1], "data_offsets": [6, 2]})"), {Case::invalidSize, "v.safetensors: negative span for 't'", 6, 2}},
        {entry(R"({"dtype": "F32", "shape": [1], "data_offsets": [-4, 4]})"), {Case::invalidSize, "v.safetensors: negative offset for 't'", 0, -4}},
    };
    for (const auto& [bytes, failure] : cases) {
        write("v.safetensors", bytes);
        EXPECT_EQ(failureOf([&] { PocketTtsConstantsLoader::loadVoice("v", root()); }), failure) << failure.message;
    }

    // The reach of a tensor past the end, and one too large to add to the header's length.
    const auto overflowing = entry(R"({"dtype": "F32", "shape": [1], "data_offsets": [0, 9]})");
    write("v.safetensors", overflowing);
    const auto size = static_cast<std::int64_t>(overflowing.size());
    EXPECT_EQ(failureOf([&] { PocketTtsConstantsLoader::loadVoice("v", root()); }),
              (Failure{Case::invalidSize, "v.safetensors: tensor 't' overflows file", size, size + 1}));
    // The end is already the largest signed 64-bit number, so the true reach cannot be expressed
    // in the error; only the text is compared.
    write("v.safetensors", entry(R"({"dtype": "F32", "shape": [1], "data_offsets": [0, 9223372036854775807]})"));
    EXPECT_EQ(failureOf([&] { PocketTtsConstantsLoader::loadVoice("v", root()); })->message, "v.safetensors: tensor 't' overflows file");

    // An empty header, and JSON that breaks off. What follows the prefix is the parser's wording,
    // so it is left open.
    for (const auto& bytes : {withHeaderLength(0, ""), st::file("{\"a\": ", "")}) {
        write("v.safetensors", bytes);
        const auto failure = failureOf([&] { PocketTtsConstantsLoader::loadVoice("v", root()); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->errorCase, Case::malformed);
        EXPECT_TRUE(failure->message.starts_with("v.safetensors: header JSON parse failed: ")) << failure->message;
    }
}

TEST_F(PocketTtsConstantsLoaderTest, VoiceTensorsAreCheckedLayerByLayer) {
    using Tensors = std::vector<st::Tensor>;
    // Starts from a voice of three layers with 2 positions, applies one change and packs the
    // result, so the other fields stay as they were.
    const auto voice = [](const std::function<void(Tensors&)>& change) {
        auto tensors = st::voiceTensors(2, {2, 2, 1});
        change(tensors);
        return st::file(tensors);
    };
    // Throws for an unknown name, so a misspelt one stops the test instead of leaving the file
    // unchanged. The reference points into the vector and holds as long as no tensor is added or
    // removed.
    const auto named = [](Tensors& tensors, const std::string& name) -> st::Tensor& {
        for (auto& tensor : tensors) {
            if (tensor.name == name) return tensor;
        }
        throw std::out_of_range(name);
    };
    const auto cache = [](int layer) { return "transformer.layers." + std::to_string(layer) + ".self_attn/cache"; };
    const auto offset = [](int layer) { return "transformer.layers." + std::to_string(layer) + ".self_attn/offset"; };
    // An offset renamed to "offsets" is not recognised, which leaves caches 0 to 2 against offsets
    // 0 and 1. Renaming layer 2 to 3 on both sides keeps the sets equal but opens a gap. Shapes
    // are judged before byte counts, so a changed shape over unchanged bytes gives the shape's
    // error. A cache here needs 2 * 2 * 1,024 * 4 = 16,384 bytes. An offset may equal the cache
    // length, as in the snapshots loaded above, but not exceed it, so 3 fails against 2.
    const std::vector<std::pair<std::string, Failure>> cases = {
        {voice([&](Tensors& t) { named(t, offset(2)).name = "transformer.layers.2.self_attn/offsets"; }),
         {Case::malformed, "v.safetensors: cache/offset layer indices differ (caches: [0, 1, 2], offsets: [0, 1])"}},
        {voice([&](Tensors& t) {
             named(t, cache(2)).name = cache(3);
             named(t, offset(2)).name = offset(3);
         }),
         {Case::invalidSize, "v.safetensors: layer indices not contiguous (gap at 2)", 2, 3}},
        {voice([&](Tensors& t) { named(t, cache(0)).shape = {2, 1, 2, 16, 32}; }),
         {Case::malformed, "v.safetensors: unexpected cache shape [2, 1, 2, 16, 32]"}},
        {voice([&](Tensors& t) { named(t, cache(1)).shape = {2, 1, 1, 16, 64}; }),
         {Case::malformed, "v.safetensors: cache shape mismatch at layer 1 ([2, 1, 1, 16, 64] vs [2, 1, 2, 16, 64])"}},
        {voice([&](Tensors& t) { named(t, cache(1)).dtype = "F16"; }), {Case::malformed, "v.safetensors: layer 1 cache dtype F16 (want F32)"}},
        {voice([&](Tensors& t) { named(t, offset(2)).shape = {}; }),
         {Case::malformed, "v.safetensors: layer 2 offset shape/dtype unexpected ([], I64)"}},
        {voice([&](Tensors& t) { named(t, offset(0)).dtype = "I32"; }),
         {Case::malformed, "v.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)"}},
        // Sizes the copy relies on: the cache's bytes, the offset's 8 bytes, and its value within the cache.
        {voice([&](Tensors& t) { named(t, cache(1)).bytes.resize(2 * 2 * 1024 * 4 - 4); }),
         {Case::invalidSize, "v.safetensors: layer 1 cache size", 16384, 16380}},
        {voice([&](Tensors& t) { named(t, offset(1)).bytes.resize(4); }), {Case::invalidSize, "v.safetensors: layer 1 offset size", 8, 4}},
        {voice([&](Tensors& t) { named(t, offset(1)).bytes = st::int64Bytes(3); }),
         {Case::malformed, "v.safetensors: layer 1 offset 3 outside cache length 2"}},
        {voice([&](Tensors& t) { named(t, offset(2)).bytes = st::int64Bytes(-1); }),
         {Case::malformed, "v.safetensors: layer 2 offset -1 outside cache length 2"}},
        {st::file(st::voiceTensors(513, {0})), {Case::malformed, "v.safetensors: cache length 513 exceeds 512 positions"}},
    };
    for (const auto& [bytes, failure] : cases) {
        write("v.safetensors", bytes);
        EXPECT_EQ(failureOf([&] { PocketTtsConstantsLoader::loadVoice("v", root()); }), failure) << failure.message;
    }
    // Covers the whole table: a refused voice leaves no line of the loader's in the log.
    EXPECT_TRUE(logged().empty());
}

}  // namespace
}  // namespace sonavox
