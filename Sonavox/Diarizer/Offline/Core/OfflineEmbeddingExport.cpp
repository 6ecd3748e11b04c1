/*
 * Writes timed embeddings and their cluster labels to a JSON file as one array, an object per
 * embedding in input order. The whole array is built in memory first, with times and vectors
 * passed through the two helpers above the export so that a value that is not finite cannot spoil
 * the text, and is then written in a single call and logged.
 */
#include <cmath>

#include <nlohmann/json.hpp>

#include "Sonavox/Diarizer/Offline/Core/OfflineClusteringStage.hpp"
#include "platform/Foundation/AtomicFile.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox::OfflineClusteringStage {

namespace {

// A JSON number that reads back to the same value, or null for one that is not finite.
template <typename Value>
nlohmann::ordered_json number(Value value) {
    if (!std::isfinite(value)) return nullptr;
    // Widening 0.1f straight to double would print as 0.10000000149011612.
    if constexpr (std::is_same_v<Value, float>) return platform::foundation::shortestDecimalDouble(value);
    return value;
}

template <typename Value>
nlohmann::ordered_json numbers(const std::vector<Value>& values) {
    auto array = nlohmann::ordered_json::array();
    // A value that is not finite still takes its place as null, so positions and lengths match the
    // source vector.
    for (const Value value : values) array.push_back(number(value));
    return array;
}

}  // namespace

void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                      const std::string& path, const AppLogger& logger) {
    auto payload = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& embedding = embeddings[i];
        nlohmann::ordered_json entry;
        entry["chunkIndex"] = embedding.chunkIndex;
        entry["speakerIndex"] = embedding.speakerIndex;
        entry["startFrame"] = embedding.startFrame;
        entry["endFrame"] = embedding.endFrame;
        entry["startTime"] = number(embedding.startTime);
        entry["endTime"] = number(embedding.endTime);
        entry["embedding256"] = numbers(embedding.embedding256);
        entry["rho128"] = numbers(embedding.rho128);
        // Labels pair with embeddings by index. With five embeddings and three labels, the last
        // two entries get -1.
        entry["cluster"] = i < assignments.size() ? assignments[i] : -1;
        payload.push_back(std::move(entry));
    }
    // The mode is octal: the owner may read and write, nobody else has access.
    platform::foundation::AtomicFile::write(path, payload.dump(), 0600);
    logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

}  // namespace sonavox::OfflineClusteringStage
