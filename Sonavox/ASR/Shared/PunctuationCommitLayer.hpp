#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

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
//
// Thread-safe. The callback receives the updates one at a time, in the order the changes were
// made, without the layer's lock held; it must not throw. An operation returns once the callback
// has had its update, except when the callback itself calls the layer: that update follows when
// the running callback returns. The callback may release the layer, also from the timed commit.
class PunctuationCommitLayer {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // `debounceTimeout` in seconds, finite and not negative (std::invalid_argument otherwise);
    // `punctuationMarks` are single characters, found in the text by canonical equivalence (U+037E,
    // the Greek question mark, is ";"); a reason names the mark as the text has it. The sleeper times the quiet period and must
    // outlive the layer.
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
                           platform::concurrency::Sleeper& sleeper);
    PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout);
    // Stops a running timer and waits for it, unless the layer is released on the timer's own thread.
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    CommitLayerUpdate processPartialText(const std::string& text);
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    void reset();
    void setUpdateCallback(UpdateCallback callback);

private:
    // The texts, the timer and the delivery queue; the timers hold it only weakly.
    class State;
    std::shared_ptr<State> state_;
};

}  // namespace sonavox
