#include "Sonavox/ASR/Shared/PunctuationCommitLayer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <stdexcept>

#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Concurrency/Sleeper.hpp"
#include "tests/support/Eventually.hpp"

namespace sonavox {
namespace {

// Holds every sleep until the test opens it; a stop ends the sleep with the cancellation error.
class GatedSleeper : public platform::concurrency::Sleeper {
public:
    void sleep(std::chrono::nanoseconds duration, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        waits_.push_back(duration);
        changed_.notify_all();
        changed_.wait(lock, stop, [this] { return open_; });
        if (stop.stop_requested()) throw platform::concurrency::CancellationError();
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::size_t waits() {
        std::lock_guard lock(mutex_);
        return waits_.size();
    }
    std::chrono::nanoseconds lastWait() {
        std::lock_guard lock(mutex_);
        return waits_.back();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::chrono::nanoseconds> waits_;
    bool open_ = false;
};

const std::set<std::string> marks{".", "?", "!"};

class Recorded {
public:
    void operator()(const CommitLayerUpdate& update) {
        std::lock_guard lock(mutex_);
        updates_.push_back(update);
    }
    std::vector<CommitLayerUpdate> updates() {
        std::lock_guard lock(mutex_);
        return updates_;
    }

private:
    std::mutex mutex_;
    std::vector<CommitLayerUpdate> updates_;
};

TEST(PunctuationCommitLayer, CommitsUpToTheLastMarkAndKeepsTheWhitespaceRun) {
    GatedSleeper sleeper;
    struct Case {
        const char* text;
        const char* committed;
        const char* ghost;
        const char* mark;
    };
    for (const Case& c : {Case{"Hello world. How are", "Hello world. ", "How are", "."}, Case{"Done.", "Done. ", "", "."},
                          Case{"Hi.  there", "Hi.  ", "there", "."}, Case{"A. B? c", "A. B? ", "c", "?"}}) {
        PunctuationCommitLayer layer(0.5, marks, true, sleeper);
        const auto update = layer.processPartialText(c.text);
        EXPECT_EQ(update.committedText, c.committed) << c.text;
        EXPECT_EQ(update.ghostText, c.ghost) << c.text;
        EXPECT_EQ(update.totalText, std::string(c.committed) + c.ghost) << c.text;
        EXPECT_EQ(update.lastCommitReason, CommitReason::punctuation(c.mark)) << c.text;
    }
    // No timer was started for them.
    EXPECT_EQ(sleeper.waits(), 0u);
}

TEST(PunctuationCommitLayer, EndOfUtteranceSpaceRuleAndTheTotalWithoutSeparator) {
    GatedSleeper sleeper;
    PunctuationCommitLayer layer(0.5, marks, false, sleeper);
    layer.processPartialText("Hello");
    layer.manualCommit();
    EXPECT_EQ(layer.processPartialText("world").totalText, "Helloworld");
    auto update = layer.processEOU();
    EXPECT_EQ(update.committedText, "Hello world");
    EXPECT_EQ(update.totalText, "Hello world");
    EXPECT_EQ(update.lastCommitReason, CommitReason::endOfUtterance());
    EXPECT_EQ(layer.processPartialText("next").totalText, "Hello worldnext");
    // An empty ghost commits nothing but still names the reason.
    layer.processEOU();
    update = layer.processEOU();
    EXPECT_EQ(update.committedText, "Hello world next");
    EXPECT_EQ(update.lastCommitReason, CommitReason::endOfUtterance());
    // After trailing whitespace no second space.
    PunctuationCommitLayer spaced(0.5, marks, false, sleeper);
    spaced.processPartialText("Hi. ");
    spaced.processPartialText("there");
    EXPECT_EQ(spaced.manualCommit().committedText, "Hi. there");
}

TEST(PunctuationCommitLayer, TheQuietPeriodCommitsUnlessANewCallCameFirst) {
    GatedSleeper sleeper;
    Recorded recorded;
    PunctuationCommitLayer layer(0.5, marks, true, sleeper);
    layer.setUpdateCallback(std::ref(recorded));
    layer.processPartialText("hel");
    ASSERT_TRUE(testsupport::eventually([&] { return sleeper.waits() == 1; }));
    EXPECT_EQ(sleeper.lastWait(), std::chrono::milliseconds(500));
    // A new call stops the first timer before it could commit.
    layer.processPartialText("hello");
    ASSERT_TRUE(testsupport::eventually([&] { return sleeper.waits() == 2; }));
    sleeper.open();
    ASSERT_TRUE(testsupport::eventually([&] { return recorded.updates().size() == 3; }));
    const auto timed = recorded.updates().back();
    EXPECT_EQ(timed.committedText, "hello");
    EXPECT_EQ(timed.ghostText, "");
    EXPECT_EQ(timed.lastCommitReason, CommitReason::debounceTimeout());

    // A reset cancels a pending timer and reports three empty texts.
    GatedSleeper held;
    Recorded afterReset;
    PunctuationCommitLayer other(0.5, marks, true, held);
    other.setUpdateCallback(std::ref(afterReset));
    other.processPartialText("pending");
    ASSERT_TRUE(testsupport::eventually([&] { return held.waits() == 1; }));
    other.reset();
    held.open();
    const auto updates = afterReset.updates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1].totalText, "");
    EXPECT_FALSE(updates[1].lastCommitReason.has_value());
}

TEST(PunctuationCommitLayer, RefusesAnUnusableQuietPeriod) {
    for (const double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(PunctuationCommitLayer(bad, marks, true), std::invalid_argument);
    }
}

}  // namespace
}  // namespace sonavox
