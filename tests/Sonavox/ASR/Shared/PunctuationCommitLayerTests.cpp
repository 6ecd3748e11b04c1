#include "Sonavox/ASR/Shared/PunctuationCommitLayer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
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
        ++sleeping_;
        changed_.notify_all();
        changed_.wait(lock, stop, [this] { return open_; });
        --sleeping_;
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
    // The sleeps not yet ended.
    int sleeping() {
        std::lock_guard lock(mutex_);
        return sleeping_;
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
    int sleeping_ = 0;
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
    // Marks are characters: each form of the Greek question mark (U+037E, canonically ";") finds the other.
    for (const auto& [mark, text] : {std::pair{";", "Τι κάνεις\u037E Καλά"}, {"\u037E", "Τι κάνεις; Καλά"}}) {
        PunctuationCommitLayer layer(0.5, {mark}, true, sleeper);
        const auto update = layer.processPartialText(text);
        EXPECT_EQ(update.ghostText, "Καλά") << mark;
        EXPECT_EQ(update.committedText + update.ghostText, text) << mark;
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

// Waits a bounded time for `body` on another thread, so that a deadlock fails the test; the process
// then ends, since a deadlocked thread can be neither joined nor left behind.
void finishes(const std::function<void()>& body) {
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "deadlocked";
        std::abort();
    }
    done.get();
}

// The callback may call the layer, inside an operation or the timed commit: the call returns at
// once, and its update follows the one being delivered.
TEST(PunctuationCommitLayer, TheCallbackMayCallTheLayer) {
    const struct {
        const char* name;
        std::function<void(PunctuationCommitLayer&)> call;
        std::optional<CommitReason> reason;
        const char* ghost;
    } calls[] = {
        {"partial text", [](PunctuationCommitLayer& layer) { layer.processPartialText("again"); }, std::nullopt, "again"},
        {"end of utterance", [](PunctuationCommitLayer& layer) { layer.processEOU(); }, CommitReason::endOfUtterance(), ""},
        {"manual commit", [](PunctuationCommitLayer& layer) { layer.manualCommit(); }, CommitReason::manualCommit(), ""},
        {"reset", [](PunctuationCommitLayer& layer) { layer.reset(); }, std::nullopt, ""},
    };
    for (const auto& item : calls) {
        for (const bool timed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << item.name << (timed ? " from the timed commit" : " from an operation"));
            GatedSleeper sleeper;
            Recorded recorded;
            PunctuationCommitLayer layer(0.5, marks, true, sleeper);
            const auto trigger = timed ? CommitReason::debounceTimeout() : CommitReason::punctuation(".");
            std::atomic<bool> called = false, returned = false;
            layer.setUpdateCallback([&](const CommitLayerUpdate& update) {
                recorded(update);
                if (update.lastCommitReason != trigger || called.exchange(true)) return;
                item.call(layer);
                returned = true;
            });
            finishes([&] {
                if (!timed) {
                    layer.processPartialText("Hi. there");
                    return;
                }
                layer.processPartialText("hello");
                while (sleeper.waits() == 0) std::this_thread::yield();
                sleeper.open();
                while (!returned) std::this_thread::yield();
            });
            EXPECT_TRUE(returned);
            const auto updates = recorded.updates();
            const std::size_t triggered = timed ? 1 : 0;
            ASSERT_GT(updates.size(), triggered + 1);
            EXPECT_EQ(updates[triggered].lastCommitReason, trigger);
            EXPECT_EQ(updates[triggered + 1].lastCommitReason, item.reason);
            EXPECT_EQ(updates[triggered + 1].ghostText, item.ghost);
        }
    }
}

// The timer holds the layer only weakly, and the layer stops it when released: a layer released
// while its timer sleeps is gone at once, with its callback, and leaves no timer behind.
TEST(PunctuationCommitLayer, ALayerReleasedWhileItsTimerSleepsIsGoneAtOnce) {
    GatedSleeper sleeper;
    auto layer = std::make_unique<PunctuationCommitLayer>(0.5, marks, true, sleeper);
    auto captured = std::make_shared<int>(0);
    const std::weak_ptr<int> callback = captured;
    layer->setUpdateCallback([captured](const CommitLayerUpdate&) {});
    captured.reset();
    layer->processPartialText("pending");
    ASSERT_TRUE(testsupport::eventually([&] { return sleeper.sleeping() == 1; }));
    finishes([&] { layer.reset(); });
    EXPECT_TRUE(callback.expired());
    EXPECT_EQ(sleeper.sleeping(), 0);
    // A timer left behind would wake into a layer that is gone.
    sleeper.open();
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
