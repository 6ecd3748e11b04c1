/*
 * Checks the JSON file that the offline clustering stage writes for its embeddings. The first two
 * tests call exportEmbeddings directly and parse the file back, looking at key order, number
 * precision, file permissions, null values, padded cluster numbers and the exception for an
 * unwritable path. The last test reaches the export through cluster, with the path set in the
 * config, and shows that the same failure ends there as a log message while the segments are still
 * returned. Files live in a temporary folder per test, and log lines are read through a
 * CategoryLog made before the call under test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sonavox/Diarizer/Offline/Core/OfflineClusteringStage.hpp"
#include "tests/support/CategoryLog.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

// Rows differ just in chunk, times and the first value of both vectors, so a test can plant one
// special number. The filler 1/3 has no exact binary form, so it survives the round trip only if
// doubles are written with enough digits.
TimedEmbedding timed(std::int64_t chunk, float first, double rhoFirst) {
    TimedEmbedding embedding;
    embedding.chunkIndex = chunk;
    embedding.speakerIndex = 2;
    embedding.startFrame = 10;
    embedding.endFrame = 400;
    embedding.frameWeights = {1, 1};
    embedding.startTime = static_cast<double>(chunk) * 2;
    embedding.endTime = embedding.startTime + 10;
    embedding.embedding256.assign(256, 0.1f);
    embedding.embedding256[0] = first;
    embedding.rho128.assign(128, 1.0 / 3);
    embedding.rho128[0] = rhoFirst;
    return embedding;
}

// The ordered JSON type keeps keys as they stand in the file, which the key order check needs. A
// file that cannot be opened gives empty text, and parse then throws, failing the test.
nlohmann::ordered_json readJSON(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::ordered_json::parse(text.str());
}

TEST(OfflineEmbeddingExport, WritesEveryEmbeddingWithItsCluster) {
    const testsupport::TemporaryDirectory folder;
    const auto path = (folder / "embeddings.json").string();
    {
        // The inner scope closes this stream before the export starts. If the exporter appended,
        // the old text would stand in front of the JSON and the parse would throw. The file also
        // gets its default permissions here, so the mode check below covers a file that already
        // existed.
        std::ofstream old(path);
        old << "an earlier export, longer than nothing";
    }
    testsupport::CategoryLog log;
    const AppLogger logger("OfflineDiarizer");
    const std::vector<TimedEmbedding> embeddings = {timed(0, 0.7f, 0.25), timed(3, -2.5f, -1e-300)};
    // Clusters run against the order of the embeddings (1, then 0), so writing the position
    // instead of the cluster would show up.
    OfflineClusteringStage::exportEmbeddings(embeddings, {1, 0}, path, logger);

    const auto json = readJSON(path);
    ASSERT_EQ(json.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json[0].items()) keys.push_back(key);
    // Comparing vectors fixes the order as well as the names. frameWeights is set in the
    // embeddings but is not among the exported keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"chunkIndex", "speakerIndex", "startFrame", "endFrame", "startTime",
                                              "endTime", "embedding256", "rho128", "cluster"}));
    EXPECT_EQ(json[0]["cluster"], 1);
    EXPECT_EQ(json[1]["cluster"], 0);
    // Every value reads back to the same 32- or 64-bit number.
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& entry = json[i];
        EXPECT_EQ(entry["chunkIndex"].get<std::int64_t>(), embeddings[i].chunkIndex);
        EXPECT_EQ(entry["speakerIndex"].get<std::int64_t>(), 2);
        EXPECT_EQ(entry["startFrame"].get<std::int64_t>(), 10);
        EXPECT_EQ(entry["endFrame"].get<std::int64_t>(), 400);
        EXPECT_EQ(entry["startTime"].get<double>(), embeddings[i].startTime);
        EXPECT_EQ(entry["endTime"].get<double>(), embeddings[i].endTime);
        // Exact equality is intended: the text must hold enough digits to restore the same float,
        // here including 0.7f and 0.1f.
        EXPECT_EQ(entry["embedding256"].get<std::vector<float>>(), embeddings[i].embedding256);
        EXPECT_EQ(entry["rho128"].get<std::vector<double>>(), embeddings[i].rho128);
    }
    // Widened to double before printing, 0.7f would come out as 0.699999988..., and this search
    // would fail. The comma follows because the value is the first of 256.
    EXPECT_NE(json.dump().find("0.7,"), std::string::npos);  // a float in its own precision
    // The mask leaves the nine read, write and execute bits. What remains must be 0600, so group
    // and others get no access.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(log.messages("OfflineDiarizer"), std::vector<std::string>{"Exported 2 embeddings to " + path});
}

TEST(OfflineEmbeddingExport, WritesWhatIsNotANumberAsNullAndMissingClustersAsMinusOne) {
    const testsupport::TemporaryDirectory folder;
    const auto path = (folder / "embeddings.json").string();
    const AppLogger logger("OfflineDiarizer");
    // One bad value in the float vector and one in the double vector: JSON has no number for NaN
    // or infinity.
    auto broken = timed(1, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<double>::infinity());
    // Three embeddings but a single cluster: the first takes 4, and the two past the end of the
    // list get -1.
    OfflineClusteringStage::exportEmbeddings({timed(0, 1, 1), broken, timed(2, 1, 1)}, {4}, path, logger);
    const auto json = readJSON(path);
    ASSERT_EQ(json.size(), 3u);
    EXPECT_EQ(json[0]["cluster"], 4);
    EXPECT_EQ(json[1]["cluster"], -1);
    EXPECT_EQ(json[2]["cluster"], -1);
    EXPECT_TRUE(json[1]["embedding256"][0].is_null());
    EXPECT_TRUE(json[1]["rho128"][0].is_null());
    // The value next to the NaN is intact, so null replaces a single element and not the whole
    // vector.
    EXPECT_EQ(json[1]["embedding256"][1].get<float>(), 0.1f);

    // A folder that does not exist: the file system's error, and nothing written.
    EXPECT_THROW(OfflineClusteringStage::exportEmbeddings({timed(0, 1, 1)}, {0}, (folder / "missing" / "e.json").string(),
                                                          logger),
                 std::filesystem::filesystem_error);
    // The exporter does not create the parent folder on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

// The clustering stage keeps its result whatever the export does.
TEST(OfflineEmbeddingExport, AFailedExportLosesNoResult) {
    const testsupport::TemporaryDirectory folder;
    auto embedding = timed(0, 1, 1);
    embedding.embedding256[5] = std::numeric_limits<float>::quiet_NaN();
    // A minimal input for the stage: one chunk of two frames, where the third of three speakers is
    // active throughout. That matches speakerIndex 2 set by timed().
    PreparedDiarization prepared;
    prepared.segmentation.numChunks = 1;
    prepared.segmentation.numFrames = 2;
    prepared.segmentation.numSpeakers = 3;
    prepared.segmentation.frameDuration = 1;
    prepared.segmentation.chunkOffsets = {0};
    prepared.segmentation.speakerWeights = {{{0, 0, 1}, {0, 0, 1}}};
    prepared.timedEmbeddings = {embedding};
    OfflineDiarizerModels models;
    // One value per rho128 dimension, so both lengths are 128.
    models.pldaPsi.assign(128, 1.0);
    auto config = OfflineDiarizerConfig::default_();
    config.embedding.minSegmentDurationSeconds = 0;

    testsupport::CategoryLog log;
    const AppLogger logger("OfflineDiarizer");
    const auto written = folder / "with-nan.json";
    // Setting this path is what makes cluster() export; the rest of the config stays the same for
    // both runs.
    config.export_.embeddingsPath = written.string();
    EXPECT_EQ(OfflineClusteringStage::cluster(prepared, config, models, logger).segments.size(), 1u);
    EXPECT_TRUE(readJSON(written)[0]["embedding256"][5].is_null());

    const auto unwritable = (folder / "missing" / "e.json").string();
    config.export_.embeddingsPath = unwritable;
    // The missing folder makes exportEmbeddings throw, as the test above shows. Here cluster()
    // must still return its segment.
    EXPECT_EQ(OfflineClusteringStage::cluster(prepared, config, models, logger).segments.size(), 1u);
    const auto messages = log.messages("OfflineDiarizer");
    // rfind with position 0 can match just at the start, so a result of 0 means "begins with". The
    // system's own error text after the colon is left open because it varies by platform.
    EXPECT_EQ(messages.back().rfind("Failed to export embeddings to " + unwritable + ": ", 0), 0u) << messages.back();
}

}  // namespace
}  // namespace sonavox
