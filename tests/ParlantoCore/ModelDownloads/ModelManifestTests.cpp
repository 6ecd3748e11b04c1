/*
 * Checks that a model manifest decodes strictly from JSON and that the model paths keep a fixed
 * folder layout. One valid manifest is the base: the first test reads it as it is, then spoils one
 * field at a time and expects a DecodingError. The other tests hold the bundled manifest and the
 * paths to literal values, so changing the shipped model means changing the expectations here too.
 */
#include "ParlantoCore/ModelDownloads/ModelManifest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ParlantoCore/ModelDownloads/ModelPaths.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

namespace parlanto::core {
namespace {

// The unknown keys "extra" and "more" are there on purpose: decoding must accept them, strict as
// it is about the known ones.
nlohmann::json manifestJSON() {
    return nlohmann::json::parse(R"({"version": 1, "extra": true, "files": [
        {"path": "vad/x.mlmodelc/model.pt", "url": "https://example.org/x", "sha256": "ab", "size": 5, "group": "vad", "more": 1}]})");
}

TEST(ModelManifest, DecodesStrictlyAndRefusesPathsOutsideTheModelsFolder) {
    const auto manifest = manifestJSON().get<ModelManifest>();
    ASSERT_EQ(manifest.files.size(), 1u);
    EXPECT_EQ(manifest.files[0].path, "vad/x.mlmodelc/model.pt");
    EXPECT_EQ(nlohmann::json(manifest).get<ModelManifest>(), manifest);
    EXPECT_TRUE(nlohmann::json::parse(R"({"version": 1, "files": []})").get<ModelManifest>().files.empty());

    // The "absurd size" is 2^40 + 1 = 1,099,511,627,777 bytes, so the decoder needs an upper limit
    // as well as a lower one, while still accepting the 2,497,280,736 bytes of the bundled model.
    const std::pair<const char*, std::function<void(nlohmann::json&)>> failures[] = {
        {"no version", [](auto& j) { j.erase("version"); }},
        {"size as text", [](auto& j) { j["files"][0]["size"] = "5"; }},
        {"no group", [](auto& j) { j["files"][0].erase("group"); }},
        {"invalid URL", [](auto& j) { j["files"][0]["url"] = "not a url"; }},
        {"absolute path", [](auto& j) { j["files"][0]["path"] = "/etc/passwd"; }},
        {"parent folder", [](auto& j) { j["files"][0]["path"] = "vad/../../x"; }},
        {"empty path", [](auto& j) { j["files"][0]["path"] = ""; }},
        {"negative size", [](auto& j) { j["files"][0]["size"] = -1; }},
        {"absurd size", [](auto& j) { j["files"][0]["size"] = (std::int64_t{1} << 40) + 1; }},
        {"largest size", [](auto& j) { j["files"][0]["size"] = std::numeric_limits<std::int64_t>::max(); }},
    };
    // Each change gets its own copy of the valid JSON, so a refusal can only come from that one
    // change.
    for (const auto& [name, change] : failures) {
        auto json = manifestJSON();
        change(json);
        EXPECT_THROW(json.get<ModelManifest>(), platform::foundation::DecodingError) << name;
    }
}

TEST(ModelManifest, TheShippedManifestListsTheFormatterModel) {
    const auto manifest = ModelManifest::bundled();
    ASSERT_EQ(manifest.files.size(), 1u);
    EXPECT_EQ(manifest.files[0].group, "qwen");
    // The formatter lies directly in the models folder, so its manifest path is the bare file
    // name.
    EXPECT_EQ(manifest.files[0].path, ModelPaths::formatter().filename().string());
    EXPECT_EQ(manifest.files[0].size, 2497280736);
}

TEST(ModelPaths, FixedLayoutUnderTheApplicationSupportFolder) {
    EXPECT_EQ(ModelPaths::support().filename(), "Parlanto");
    EXPECT_EQ(ModelPaths::models(), ModelPaths::support() / "Models");
    EXPECT_EQ(ModelPaths::speech(), ModelPaths::models() / "parakeet");
    EXPECT_EQ(ModelPaths::activity(), ModelPaths::models() / "vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc");
    EXPECT_EQ(ModelPaths::formatter(), ModelPaths::models() / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
}

}  // namespace
}  // namespace parlanto::core
