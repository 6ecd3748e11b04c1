/*
 * Makes the flat copy of a speaker, turning its text id into a number on the way, and supplies a
 * label for display.
 */
#include "Sonavox/Diarizer/Clustering/SendableSpeaker.hpp"

#include <limits>
#include <utility>

#include "Sonavox/Diarizer/Clustering/Speaker.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

// "42" becomes 42, while a text such as "alice" is hashed and the mask clears the sign bit.
// Distinct ids can share a number, as "5" and "+5" do, and standard library hashes need not match
// between program runs.
std::int64_t numericId(const std::string& id) {
    if (const auto number = platform::foundation::parseInteger(id)) return *number;
    return static_cast<std::int64_t>(std::hash<std::string>{}(id) &
                                     static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

SendableSpeaker::SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                                 std::chrono::system_clock::time_point createdAt,
                                 std::chrono::system_clock::time_point updatedAt)
    : id(id),
      name(std::move(name)),
      duration(duration),
      mainEmbedding(std::move(mainEmbedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

SendableSpeaker::SendableSpeaker(const Speaker& speaker)
    : SendableSpeaker(numericId(speaker.id), speaker.name, speaker.duration, speaker.currentEmbedding,
                      speaker.createdAt, speaker.updatedAt) {}

// With id 7 and an empty name the label is "Speaker #7".
std::string SendableSpeaker::label() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

}  // namespace sonavox
