#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ParlantoCore/Contracts/SpeechTranscribing.hpp"
#include "ParlantoCore/Contracts/TextFormatting.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechSessionReconciling.hpp"
#include "ParlantoCore/VadRuntime/SpeechActivityDetecting.hpp"
#include "platform/Concurrency/CancellationError.hpp"

namespace parlanto::core::pipelinefakes {

using platform::foundation::UUID;

// A gate that calls wait at while it is closed; a stop ends the wait with `CancellationError`.
class Gate {
public:
    void close(bool closed) {
        {
            std::lock_guard lock(mutex_);
            closed_ = closed;
        }
        opened_.notify_all();
    }
    void pass(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        opened_.wait(lock, stop, [&] { return !closed_; });
        --waiting_;
        lock.unlock();
        platform::concurrency::checkCancellation(stop);
    }
    bool hasWaiter() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any opened_;
    bool closed_ = false;
    int waiting_ = 0;
};

// The words written in samples: a word is a run of one constant value v > 0, read as "w" followed
// by round(v × 1000); zeros are silence. Times are session times from `offset`.
inline TranscriptSegment writtenWords(std::span<const float> samples, const UUID& sessionID, int index, double offset) {
    TranscriptSegment segment{.sessionID = sessionID, .index = index};
    for (std::size_t i = 0; i < samples.size();) {
        if (samples[i] <= 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < samples.size() && samples[end] == samples[i]) ++end;
        const auto text = "w" + std::to_string(std::lround(samples[i] * 1000));
        segment.words.push_back({text, offset + static_cast<double>(i) / 16'000, offset + static_cast<double>(end) / 16'000});
        segment.text += (segment.text.empty() ? "" : " ") + text;
        i = end;
    }
    return segment;
}

// Audio of words (values as in `writtenWords`), each 1 s long and followed by 0.5 s of silence.
inline std::vector<float> spoken(const std::vector<int>& words) {
    std::vector<float> audio;
    for (const int word : words) {
        audio.insert(audio.end(), 16'000, static_cast<float>(word) / 1000);
        audio.insert(audio.end(), 8'000, 0.0f);
    }
    return audio;
}

// A recogniser that reads `writtenWords`; each call is recorded, `gate` holds calls, and the
// window of index `failingIndex` fails.
class SampleWords : public SpeechTranscribing {
public:
    struct Call {
        int index;
        std::size_t from;
        std::size_t count;
    };

    void prepare(std::stop_token) override {}
    TranscriptSegment transcribe(std::span<const float> samples, const UUID& sessionID, int index, double offset,
                                 std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({index, static_cast<std::size_t>(std::llround(offset * 16'000)), samples.size()});
        }
        gate.pass(stop);
        if (index == failingIndex) throw VoiceError::message("Spracherkennung ist nicht vorbereitet");
        return writtenWords(samples, sessionID, index, offset);
    }

    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void hold(bool held) { gate.close(held); }

    Gate gate;
    std::atomic<int> failingIndex{-1};

private:
    std::mutex mutex_;
    std::vector<Call> calls_;
};

// A voice activity detector that reports ends of speech at given chunk ends.
class ScriptedSpeechEnds : public SpeechActivityDetecting {
public:
    explicit ScriptedSpeechEnds(std::set<std::size_t> speechEnds) : speechEnds_(std::move(speechEnds)) {}
    SpeechActivityResult detectActivity(std::span<const float> samples, const SpeechActivityState& state,
                                        std::stop_token) override {
        SpeechActivityResult result{.state = state};
        result.state.modelState.processedSamples += static_cast<std::int64_t>(samples.size());
        result.speechEnded = speechEnds_.contains(static_cast<std::size_t>(result.state.modelState.processedSamples));
        return result;
    }

private:
    std::set<std::size_t> speechEnds_;
};

class SampleWordsWithActivity : public SampleWords, public ScriptedSpeechEnds {
public:
    using ScriptedSpeechEnds::ScriptedSpeechEnds;
};

// The recogniser that also decodes whole recordings: by default the written words, or what
// `answer` gives for the sample count (an exception it throws fails the decode). `gate` holds
// decodes; every decode's sample count is recorded.
class ReconcilingSampleWords : public SampleWords, public SpeechSessionReconciling {
public:
    using Answer = std::function<TranscriptSegment(std::span<const float> samples, const UUID& sessionID)>;

    TranscriptSegment reconcile(std::span<const float> samples, const UUID& sessionID, std::stop_token stop) override {
        Answer current;
        {
            std::lock_guard lock(mutex_);
            reconciled_.push_back(samples.size());
            current = answer;
        }
        reconcileGate.pass(stop);
        return current ? current(samples, sessionID) : writtenWords(samples, sessionID, 0, 0);
    }
    std::vector<std::size_t> reconciled() {
        std::lock_guard lock(mutex_);
        return reconciled_;
    }
    void answerWith(Answer next) {
        std::lock_guard lock(mutex_);
        answer = std::move(next);
    }

    Gate reconcileGate;

private:
    std::mutex mutex_;
    Answer answer;
    std::vector<std::size_t> reconciled_;
};

class ReconcilingSampleWordsWithActivity : public ReconcilingSampleWords, public ScriptedSpeechEnds {
public:
    using ScriptedSpeechEnds::ScriptedSpeechEnds;
};

// Passes every text on unchanged, so that the pasted text is the recognised one: in the cleaned
// style the spoken text, wherever the formatting windows join the windows' texts as spoken.
class UnchangedFormatter : public TextFormatting {
public:
    void prepare(std::stop_token) override {}
    std::string format(const std::string& text, TextStyle, const std::string&, const std::vector<std::string>&,
                       std::stop_token) override {
        return text;
    }
};

// A formatter that capitalises the text and ends it with a full stop. It can fail to prepare,
// hold its calls (`gate`) and fail on chosen calls (counted from 0); every call is recorded.
class CapitalisingFormatter : public TextFormatting {
public:
    struct Call {
        std::string text;
        std::string context;
        std::vector<std::string> vocabulary;
    };

    explicit CapitalisingFormatter(bool failsToPrepare = false) : failsToPrepare_(failsToPrepare) {}
    void prepare(std::stop_token) override {
        if (failsToPrepare_) throw std::runtime_error("kein Modell");
    }
    std::string format(const std::string& text, TextStyle, const std::string& context,
                       const std::vector<std::string>& vocabulary, std::stop_token stop) override {
        std::size_t number = 0;
        {
            std::lock_guard lock(mutex_);
            number = calls_.size();
            calls_.push_back({text, context, vocabulary});
        }
        gate.pass(stop);
        if (failingCalls.contains(number)) throw std::runtime_error("Formatierung fehlgeschlagen");
        std::string output = text;
        const auto first = output.find_first_not_of(" \n");
        if (first == std::string::npos) return text;
        output = output.substr(first, output.find_last_not_of(" \n") - first + 1);
        output[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(output[0])));
        if (output.back() != '.') output += '.';
        return output;
    }
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    Gate gate;
    std::set<std::size_t> failingCalls;

private:
    bool failsToPrepare_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace parlanto::core::pipelinefakes
