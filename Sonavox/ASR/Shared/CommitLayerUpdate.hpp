#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace sonavox {

// Why the punctuation commit layer committed text.
struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };

    Kind kind;
    // The punctuation mark (one character) for `punctuation`; empty otherwise.
    std::string mark;

    static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }

    bool operator==(const CommitReason&) const = default;
};

// One state of the commit layer: committed text, the uncommitted ghost tail, and what to show.
struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    // The committed text followed by the ghost text, with no separator inserted.
    std::string totalText;
    // Absent for a partial text without punctuation and for a reset.
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp;
};

}  // namespace sonavox
