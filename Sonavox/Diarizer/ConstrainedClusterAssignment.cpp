/*
 * Splits the score rows by chunk and solves each chunk as its own assignment problem, then writes
 * the chosen columns back in the caller's row order. Chunks share nothing, so a cluster used in
 * one chunk can be used again in another.
 */
#include "Sonavox/Diarizer/ConstrainedClusterAssignment.hpp"

#include <map>
#include <stdexcept>
#include <string>

#include "Sonavox/Diarizer/HungarianAssignment.hpp"

namespace sonavox::ConstrainedClusterAssignment {

std::vector<int> assign(const std::vector<std::vector<double>>& scores, const std::vector<int>& chunkIndices) {
    if (scores.size() != chunkIndices.size()) {
        throw std::invalid_argument(std::to_string(scores.size()) + " score rows for " +
                                    std::to_string(chunkIndices.size()) + " chunk indices");
    }
    // Starting at 1 keeps front() from being called on empty input, which passes through and
    // returns an empty result.
    for (std::size_t i = 1; i < scores.size(); ++i) {
        if (scores[i].size() != scores.front().size()) {
            throw std::invalid_argument("score row " + std::to_string(i) + " has " + std::to_string(scores[i].size()) +
                                        " values, the first row " + std::to_string(scores.front().size()));
        }
    }
    std::map<int, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < chunkIndices.size(); ++i) groups[chunkIndices[i]].push_back(i);

    std::vector<int> result(scores.size(), -2);
    for (const auto& [chunk, members] : groups) {
        std::vector<std::vector<double>> rows;
        rows.reserve(members.size());
        for (const std::size_t member : members) rows.push_back(scores[member]);
        const auto columns = HungarianAssignment::maxScoreAssignment(rows);
        for (std::size_t k = 0; k < members.size(); ++k) {
            // With three rows and two clusters in a chunk, one row gets a negative column and
            // keeps its -2.
            if (columns[k] >= 0) result[members[k]] = columns[k];
        }
    }
    return result;
}

}  // namespace sonavox::ConstrainedClusterAssignment
