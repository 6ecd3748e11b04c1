#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sonavox {

struct Speaker;

// A flat copy of a speaker for other threads and for callers. Equal when id and name are.
struct SendableSpeaker {
    std::int64_t id = 0;
    std::string name;
    float duration = 0;
    std::vector<float> mainEmbedding;
    std::chrono::system_clock::time_point createdAt;
    std::chrono::system_clock::time_point updatedAt;

    SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                    std::chrono::system_clock::time_point createdAt, std::chrono::system_clock::time_point updatedAt);
    // The id is the speaker's id read as a decimal integer ("42", "-7", "+5"), or else a
    // non-negative hash of its text.
    explicit SendableSpeaker(const Speaker& speaker);

    // The name, or "Speaker #" and the id when the name is empty.
    std::string label() const;

    bool operator==(const SendableSpeaker& other) const { return id == other.id && name == other.name; }
};

}  // namespace sonavox

template <>
struct std::hash<sonavox::SendableSpeaker> {
    std::size_t operator()(const sonavox::SendableSpeaker& speaker) const noexcept {
        return std::hash<std::int64_t>{}(speaker.id);
    }
};
