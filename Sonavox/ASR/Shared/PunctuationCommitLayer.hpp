#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Sonavox/ASR/Shared/CommitLayerUpdate.hpp"

namespace platform::concurrency {
class Sleeper;
}

namespace sonavox {

// Splits a streaming recogniser's unstable partial text into committed text and a ghost tail:
// committed up to the last punctuation mark at once, after a quiet period without punctuation,
// at an end of utterance, or on request. Every change is returned and reported to the callback.
//
// `processPartialText` takes the text not yet committed: a client holding whole partial
// transcripts passes the part after the committed text. The total shows the committed text and
// the ghost text joined with no separator ("Hello world" and "next" show "Hello worldnext");
// a commit of the ghost text adds one space when the committed text does not end in whitespace.
// Thread-safe; the callback runs on the calling thread (or the timer's) without the layer's
// lock held, and may call the layer again.
class PunctuationCommitLayer {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // `debounceTimeout` in seconds, finite and not negative (std::invalid_argument otherwise);
    // `punctuationMarks` are single characters. The sleeper times the quiet period.
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
                           platform::concurrency::Sleeper& sleeper);
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout);
    // Stops a running timer and waits for it.
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    CommitLayerUpdate processPartialText(const std::string& text);
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    void reset();
    void setUpdateCallback(UpdateCallback callback);

private:
    // Under the lock.
    void invalidateTimer();
    void startTimer();
    bool commitGhost();
    CommitLayerUpdate update(std::optional<CommitReason> reason) const;
    CommitLayerUpdate commit(CommitReason reason);
    void deliver(const CommitLayerUpdate& update);
    void joinRetiredTimers();

    const double debounceTimeout_;
    const std::set<std::string> punctuationMarks_;
    const bool commitOnTimeout_;
    platform::concurrency::Sleeper& sleeper_;

    mutable std::mutex mutex_;
    std::string committedText_;
    std::string ghostText_;
    std::chrono::system_clock::time_point lastUpdateTime_;
    std::jthread debounceTask_;
    // Timers stopped under the lock, joined outside it.
    std::vector<std::jthread> retiredTimers_;
    std::uint64_t debounceGeneration_ = 0;
    UpdateCallback updateCallback_;
};

}  // namespace sonavox
