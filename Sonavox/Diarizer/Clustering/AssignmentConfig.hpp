#pragma once

namespace sonavox {

// When a segment joins a known speaker and when it also updates the speaker's embedding.
struct AssignmentConfig {
    float maxDistanceForAssignment;  // cosine distance below which a segment may join
    float maxDistanceForUpdate;      // cosine distance up to which a joining segment may update
    float minSpeakerDuration;        // seconds: least segment for an update or a new speaker
    float minSegmentDuration;        // seconds: least segment for an ordinary assignment

    static AssignmentConfig macOS() { return {0.65f, 0.45f, 4.0f, 1.0f}; }
    static AssignmentConfig iOS() { return {0.55f, 0.45f, 4.0f, 1.0f}; }
    // The preset of the platform we run on: the desktop one.
    static AssignmentConfig current() { return macOS(); }

    bool operator==(const AssignmentConfig&) const = default;
};

}  // namespace sonavox
