#include "Sonavox/ASR/Shared/PunctuationCommitLayer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Concurrency/Sleeper.hpp"
#include "tests/support/Eventually.hpp"

namespace sonavox {
namespace {

// Holds every sleep until the test opens it. A stop ends the sleep with the cancellation error, or,
// standing for a cancellation that came just after the sleep ran out, ends it as if it had run out.
class GatedSleeper : public platform::concurrency::Sleeper {
public:
    enum class Stop { cancels, endsTheWait };
    explicit GatedSleeper(Stop stop = Stop::cancels) : stop_(stop) {}

    void sleep(std::chrono::nanoseconds duration, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        waits_.push_back(duration);
        changed_.notify_all();
        changed_.wait(lock, stop, [this] { return open_; });
        if (stop.stop_requested() && stop_ == Stop::cancels) throw platform::concurrency::CancellationError();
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
    const Stop stop_;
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
    // Stops come too late to interrupt a sleep: a stale timer wakes as if its quiet period had run out.
    GatedSleeper sleeper(GatedSleeper::Stop::endsTheWait);
    Recorded recorded;
    PunctuationCommitLayer layer(0.5, marks, true, sleeper);
    layer.setUpdateCallback(std::ref(recorded));
    layer.processPartialText("hel");
    ASSERT_TRUE(testsupport::eventually([&] { return sleeper.waits() == 1; }));
    EXPECT_EQ(sleeper.lastWait(), std::chrono::milliseconds(500));
    // The first timer wakes during this call and has ended when it returns, without a commit.
    layer.processPartialText("hello");
    EXPECT_EQ(recorded.updates().size(), 2u);
    sleeper.open();
    ASSERT_TRUE(testsupport::eventually([&] { return recorded.updates().size() == 3; }));
    const auto timed = recorded.updates().back();
    EXPECT_EQ(timed.committedText, "hello");
    EXPECT_EQ(timed.ghostText, "");
    EXPECT_EQ(timed.lastCommitReason, CommitReason::debounceTimeout());

    // A reset cancels a pending timer and reports three empty texts.
    GatedSleeper held(GatedSleeper::Stop::endsTheWait);
    Recorded afterReset;
    PunctuationCommitLayer other(0.5, marks, true, held);
    other.setUpdateCallback(std::ref(afterReset));
    other.processPartialText("pending");
    ASSERT_TRUE(testsupport::eventually([&] { return held.waits() == 1; }));
    other.reset();
    const auto updates = afterReset.updates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1].totalText, "");
    EXPECT_FALSE(updates[1].lastCommitReason.has_value());
}

TEST(PunctuationCommitLayer, TheLayerMayBeReleasedFromItsTimedCallback) {
    GatedSleeper sleeper;
    auto layer = std::make_shared<PunctuationCommitLayer>(0.5, marks, true, sleeper);
    std::atomic<bool> released = false;
    layer->setUpdateCallback([&](const CommitLayerUpdate& update) {
        if (update.lastCommitReason != CommitReason::debounceTimeout()) return;
        layer.reset();
        released = true;
    });
    layer->processPartialText("bye");
    ASSERT_TRUE(testsupport::eventually([&] { return sleeper.waits() == 1; }));
    sleeper.open();
    EXPECT_TRUE(testsupport::eventually([&] { return released.load(); }));
}

// One thread sets the ghost text while another commits it and starts afresh. With no timed
// commits every update is the state its call left, so each must follow from the one before it
// and the last one is the layer's state.
TEST(PunctuationCommitLayer, TwoThreadsSeeTheUpdatesInTheOrderTheStateChanged) {
    GatedSleeper sleeper;
    Recorded recorded;
    PunctuationCommitLayer layer(0.5, marks, false, sleeper);
    layer.setUpdateCallback(std::ref(recorded));
    constexpr int rounds = 10'000;
    std::jthread ghost([&] {
        for (int round = 0; round < rounds; ++round) layer.processPartialText("alpha");
    });
    for (int round = 0; round < rounds; ++round) {
        layer.manualCommit();
        layer.reset();
    }
    ghost.join();
    layer.manualCommit();

    const auto updates = recorded.updates();
    ASSERT_EQ(updates.size(), 3u * rounds + 1);
    int outOfOrder = 0;
    for (std::size_t i = 1; i < updates.size(); ++i) {
        const auto& before = updates[i - 1];
        const auto& after = updates[i];
        const bool follows =
            after.lastCommitReason == CommitReason::manualCommit()
                ? after.ghostText.empty() && after.committedText == before.committedText +
                                                                        (before.committedText.empty() || before.ghostText.empty() ? "" : " ") +
                                                                        before.ghostText
                : after.ghostText.empty() ? after.committedText.empty()  // a reset
                                          : after.ghostText == "alpha" && after.committedText == before.committedText;
        outOfOrder += !follows;
    }
    EXPECT_EQ(outOfOrder, 0) << "of " << updates.size() << " updates";
}

TEST(PunctuationCommitLayer, RefusesAnUnusableQuietPeriodAndWaitsOutAnEndlessOne) {
    for (const double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(PunctuationCommitLayer(bad, marks, true), std::invalid_argument);
    }
    GatedSleeper sleeper;
    PunctuationCommitLayer layer(9.3e9, marks, true, sleeper);
    layer.processPartialText("waiting");
    ASSERT_TRUE(testsupport::eventually([&] { return sleeper.waits() == 1; }));
    EXPECT_EQ(sleeper.lastWait(), std::chrono::nanoseconds::max());
}

}  // namespace
}  // namespace sonavox
