#include "Sonavox/ASR/Shared/PunctuationCommitLayer.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Concurrency/Sleeper.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace sonavox {
namespace {

bool isWhitespaceCharacter(std::string_view character) {
    const auto trimmed = platform::foundation::trimmingWhitespaceAndNewlines(character);
    return !character.empty() && trimmed.empty();
}

double checkedTimeout(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        throw std::invalid_argument("the debounce timeout must be a finite number of seconds, at least 0");
    return seconds;
}

// Marks are compared as characters are, by canonical equivalence (U+037E is ";"): in their
// composed form on both sides.
std::set<std::string> composed(const std::set<std::string>& marks) {
    std::set<std::string> result;
    for (const auto& mark : marks) result.insert(platform::foundation::nfc(mark));
    return result;
}

// Whole nanoseconds, rounded toward zero; a quiet period too long to count waits as long as can be counted.
std::chrono::nanoseconds quietPeriod(double seconds) {
    const double nanoseconds = seconds * 1e9;
    if (nanoseconds >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

}  // namespace

class PunctuationCommitLayer::State : public std::enable_shared_from_this<State> {
public:
    State(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
          platform::concurrency::Sleeper& sleeper)
        : debounceTimeout_(checkedTimeout(debounceTimeout)),
          punctuationMarks_(composed(punctuationMarks)),
          commitOnTimeout_(commitOnTimeout),
          sleeper_(sleeper),
          lastUpdateTime_(std::chrono::system_clock::now()) {}

    CommitLayerUpdate processPartialText(const std::string& text) {
        std::unique_lock lock(mutex_);
        invalidateTimer();
        lastUpdateTime_ = std::chrono::system_clock::now();
        const auto clusters = platform::foundation::graphemeClusters(text);
        std::optional<std::size_t> mark;
        for (std::size_t i = clusters.size(); i-- > 0;) {
            if (punctuationMarks_.contains(platform::foundation::nfc(clusters[i]))) {
                mark = i;
                break;
            }
        }
        CommitLayerUpdate result;
        if (mark) {
            std::string head, separator, ghost;
            std::size_t i = 0;
            for (; i <= *mark; ++i) head += clusters[i];
            for (; i < clusters.size() && isWhitespaceCharacter(clusters[i]); ++i) separator += clusters[i];
            for (; i < clusters.size(); ++i) ghost += clusters[i];
            committedText_ += head + (separator.empty() ? " " : separator);
            ghostText_ = ghost;
            result = update(CommitReason::punctuation(clusters[*mark]));
        } else {
            ghostText_ = text;
            startTimer();
            result = update(std::nullopt);
        }
        deliverAndWait(lock, result);
        return result;
    }

    CommitLayerUpdate commit(CommitReason reason) {
        std::unique_lock lock(mutex_);
        invalidateTimer();
        lastUpdateTime_ = std::chrono::system_clock::now();
        commitGhost();
        const auto result = update(std::move(reason));
        deliverAndWait(lock, result);
        return result;
    }

    void reset() {
        std::unique_lock lock(mutex_);
        invalidateTimer();
        committedText_.clear();
        ghostText_.clear();
        lastUpdateTime_ = std::chrono::system_clock::now();
        deliverAndWait(lock, update(std::nullopt));
    }

    // The callback replaced is released outside the lock: it may hold the layer's last owner.
    void setUpdateCallback(UpdateCallback callback) {
        std::unique_lock lock(mutex_);
        std::swap(updateCallback_, callback);
        lock.unlock();
    }

    // The layer is gone: no timer commits, the callback hears nothing more, and every timer but the
    // calling thread's own has ended when this returns; the own one ends by itself.
    void release() {
        std::vector<std::jthread> timers;
        UpdateCallback callback;
        {
            std::lock_guard lock(mutex_);
            invalidateTimer();
            std::swap(updateCallback_, callback);
            timers.swap(retiredTimers_);
        }
        for (auto& timer : timers) {
            if (timer.get_id() == std::this_thread::get_id()) timer.detach();
        }
    }

    // Joins the stopped timers, outside the lock; one whose callback called in stays for a later call.
    void joinRetiredTimers() {
        std::vector<std::jthread> retired;
        std::lock_guard lock(mutex_);
        retired.swap(retiredTimers_);
        std::erase_if(retired, [this](std::jthread& timer) {
            if (timer.get_id() != std::this_thread::get_id()) return false;
            retiredTimers_.push_back(std::move(timer));
            return true;
        });
        // `retired` is declared before the lock, so it joins after the lock is released.
    }

private:
    void invalidateTimer() {
        if (debounceTask_.joinable()) {
            debounceTask_.request_stop();
            retiredTimers_.push_back(std::move(debounceTask_));
        }
        ++debounceGeneration_;
    }

    void startTimer() {
        invalidateTimer();
        debounceTask_ = std::jthread([layer = weak_from_this(), generation = debounceGeneration_,
                                      duration = quietPeriod(debounceTimeout_),
                                      &sleeper = sleeper_](std::stop_token stop) {
            try {
                sleeper.sleep(duration, stop);
            } catch (...) {
                return;
            }
            // A cancellation that came too late to interrupt the sleep is caught by the generation.
            if (const auto state = layer.lock()) state->timedCommit(generation);
        });
    }

    void timedCommit(std::uint64_t generation) {
        std::unique_lock lock(mutex_);
        if (!commitOnTimeout_ || generation != debounceGeneration_ || !commitGhost()) return;
        enqueue(update(CommitReason::debounceTimeout()));
        deliverPending(lock);
    }

    bool commitGhost() {
        if (ghostText_.empty()) return false;
        if (!committedText_.empty()) {
            const auto clusters = platform::foundation::graphemeClusters(committedText_);
            if (!isWhitespaceCharacter(clusters.back())) committedText_ += ' ';
        }
        committedText_ += ghostText_;
        ghostText_.clear();
        return true;
    }

    CommitLayerUpdate update(std::optional<CommitReason> reason) const {
        std::string total = committedText_.empty() ? ghostText_
                            : ghostText_.empty()   ? committedText_
                                                   : committedText_ + ghostText_;
        return {committedText_, ghostText_, std::move(total), std::move(reason), std::chrono::system_clock::now()};
    }

    // Updates are queued under the lock in the order of the changes, and one thread at a time
    // hands them to the callback with the lock released.
    std::uint64_t enqueue(CommitLayerUpdate update) {
        pending_.push_back(std::move(update));
        return ++queued_;
    }

    void deliverPending(std::unique_lock<std::mutex>& lock) {
        if (deliverer_) return;
        deliverer_ = std::this_thread::get_id();
        while (!pending_.empty()) {
            const auto next = std::move(pending_.front());
            pending_.pop_front();
            auto callback = updateCallback_;
            lock.unlock();
            if (callback) callback(next);
            callback = nullptr;  // outside the lock, as in `setUpdateCallback`
            lock.lock();
            ++delivered_;
            deliveredChanged_.notify_all();
        }
        deliverer_.reset();
    }

    // Returns once the update went to the callback; from inside the callback it only queues it.
    void deliverAndWait(std::unique_lock<std::mutex>& lock, CommitLayerUpdate update) {
        const auto sequence = enqueue(std::move(update));
        deliverPending(lock);
        if (deliverer_ == std::this_thread::get_id()) return;
        deliveredChanged_.wait(lock, [&] { return delivered_ >= sequence; });
    }

    const double debounceTimeout_;
    const std::set<std::string> punctuationMarks_;
    const bool commitOnTimeout_;
    platform::concurrency::Sleeper& sleeper_;

    std::mutex mutex_;
    std::string committedText_;
    std::string ghostText_;
    std::chrono::system_clock::time_point lastUpdateTime_;
    std::jthread debounceTask_;
    // Timers stopped under the lock, joined outside it.
    std::vector<std::jthread> retiredTimers_;
    std::uint64_t debounceGeneration_ = 0;
    UpdateCallback updateCallback_;

    std::deque<CommitLayerUpdate> pending_;
    std::uint64_t queued_ = 0;
    std::uint64_t delivered_ = 0;
    std::optional<std::thread::id> deliverer_;
    std::condition_variable deliveredChanged_;
};

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout, platform::concurrency::Sleeper& sleeper)
    : state_(std::make_shared<State>(debounceTimeout, std::move(punctuationMarks), commitOnTimeout, sleeper)) {}

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout)
    : PunctuationCommitLayer(debounceTimeout, std::move(punctuationMarks), commitOnTimeout,
                             platform::concurrency::Sleeper::system()) {}

PunctuationCommitLayer::~PunctuationCommitLayer() { state_->release(); }

// Each operation keeps the state alive until it returns: its callback may release the layer.
CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& text) {
    const auto state = state_;
    auto result = state->processPartialText(text);
    state->joinRetiredTimers();
    return result;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() {
    const auto state = state_;
    auto result = state->commit(CommitReason::endOfUtterance());
    state->joinRetiredTimers();
    return result;
}

CommitLayerUpdate PunctuationCommitLayer::manualCommit() {
    const auto state = state_;
    auto result = state->commit(CommitReason::manualCommit());
    state->joinRetiredTimers();
    return result;
}

void PunctuationCommitLayer::reset() {
    const auto state = state_;
    state->reset();
    state->joinRetiredTimers();
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    const auto state = state_;
    state->setUpdateCallback(std::move(callback));
}

}  // namespace sonavox
