/*
 * Builds managers over coded model sets and checks what they return. A CodedParakeet holds the
 * token pieces, loadCoded turns it into a model set and codedManager puts a manager on top. The
 * same fixture, together with the CodedSpeech that was transcribed, then gives plantedTimings the
 * expected tokens, which expectTimings compares with the result. Other helpers swap or wrap single
 * models of a set, hand back a thrown error for inspection, and divert the log while a test runs.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/CodedParakeet.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

// Helpers of the transcription manager's tests: coded model sets, the token timings a planted
// recording must come back with, and captured log lines.
namespace sonavox::asrmanagertesting {

using testsupport::CodedParakeet;
using testsupport::CodedParakeetVersion;
using testsupport::CodedSpeech;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

inline AsrModels loadCoded(const CodedParakeet& fixture, AsrModelVersion version = AsrModelVersion::v3) {
    // The directory object ends with this call, so the returned set has to work without the files
    // it was loaded from.
    const testsupport::TemporaryDirectory directory;
    return fixture.load(directory.path(), version);
}

inline std::shared_ptr<AsrManager> codedManager(const CodedParakeet& fixture = CodedParakeet(),
                                                AsrModelVersion version = AsrModelVersion::v3,
                                                const ASRConfig& config = ASRConfig()) {
    return std::make_shared<AsrManager>(config, loadCoded(fixture, version));
}

// The same set with the preprocessor and encoder (when there is one) replaced.
inline AsrModels withFrontEnd(const AsrModels& models, AsrModels::Model preprocessor, AsrModels::Model encoder) {
    // The constructor takes the encoder before the preprocessor, the reverse of this function's
    // parameters. Swapping the two would still compile.
    return AsrModels(std::move(encoder), std::move(preprocessor), models.decoder(), models.joint(), models.ctcHead(),
                     models.configuration(), models.vocabulary(), models.version());
}

// Counts a model's predictions.
inline AsrModels::Model counted(AsrModels::Model model, std::atomic<int>& calls) {
    return testsupport::interceptedModel(std::move(model), [&calls](const auto& inputs, const auto& predict) {
        // Counted before the prediction runs, so one that throws counts too. The lambda keeps a
        // reference: the counter must outlive the returned model.
        ++calls;
        return predict(inputs);
    });
}

// The timings of the planted tokens of `speech`: each starts one frame (the default emission
// delay) before the frame that carries it.
inline std::vector<TokenTiming> plantedTimings(const CodedSpeech& speech, const CodedParakeet& fixture,
                                               float confidence = 1.0f) {
    std::vector<TokenTiming> timings;
    for (const auto& token : speech.planted()) {
        std::string text = fixture.piece(token.id);
        // The word marker U+2581 is three bytes in UTF-8 and becomes one space, so the search can
        // go on one byte further.
        for (auto at = text.find("\u2581"); at != std::string::npos; at = text.find("\u2581", at + 1)) {
            text.replace(at, 3, " ");
        }
        // Frames last 0.08 s. A token of duration 2 carried by frame 4 starts at 3 * 0.08 = 0.24
        // and ends at 0.40. The clamp keeps a token on frame 0 from starting at -0.08.
        const double start = std::max(token.frame - 1, 0) * 0.08;
        timings.push_back({text, token.id, start, start + token.duration * 0.08, confidence});
    }
    return timings;
}

inline void expectTimings(const std::vector<TokenTiming>& actual, const std::vector<TokenTiming>& expected) {
    // A size mismatch returns from this helper, not from the calling test, and keeps the loop from
    // reading past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].token, expected[i].token);
        EXPECT_EQ(actual[i].tokenId, expected[i].tokenId);
        EXPECT_NEAR(actual[i].startTime, expected[i].startTime, 1e-9);
        EXPECT_NEAR(actual[i].endTime, expected[i].endTime, 1e-9);
        EXPECT_FLOAT_EQ(actual[i].confidence, expected[i].confidence);
    }
}

// Hands back a copy of the expected error. Exceptions of other types pass through to the caller.
template <typename Error, typename Operation>
Error caught(Operation&& operation) {
    try {
        operation();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "nothing of the expected error type was thrown";
    // There is no error to return, so after the recorded failure the throw ends the calling test.
    throw std::logic_error("no error");
}

// Captures log lines for the life of the object.
class CapturedLog {
public:
    CapturedLog() : previous_(platform::log::setSink(sink_)) {}
    ~CapturedLog() { platform::log::setSink(previous_); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> messages(const std::string& category, platform::log::OSLogType type) const {
        std::vector<std::string> found;
        for (const auto& entry : sink_->entries()) {
            if (entry.category == category && entry.type == type) found.push_back(entry.message);
        }
        return found;
    }

private:
    // Must stay declared before previous_, whose initializer already installs this sink.
    std::shared_ptr<platform::log::MemoryLogSink> sink_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
};

}  // namespace sonavox::asrmanagertesting
