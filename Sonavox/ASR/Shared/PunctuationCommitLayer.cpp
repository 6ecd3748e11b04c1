#include "Sonavox/ASR/Shared/PunctuationCommitLayer.hpp"

#include <cmath>
#include <stdexcept>

#include "platform/Concurrency/Sleeper.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"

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

}  // namespace

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout, platform::concurrency::Sleeper& sleeper)
    : debounceTimeout_(checkedTimeout(debounceTimeout)),
      punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout),
      sleeper_(sleeper),
      lastUpdateTime_(std::chrono::system_clock::now()) {}

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout)
    : PunctuationCommitLayer(debounceTimeout, std::move(punctuationMarks), commitOnTimeout,
                             platform::concurrency::Sleeper::system()) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    {
        std::lock_guard lock(mutex_);
        invalidateTimer();
    }
    joinRetiredTimers();
}

void PunctuationCommitLayer::joinRetiredTimers() {
    std::vector<std::jthread> retired;
    {
        std::lock_guard lock(mutex_);
        retired.swap(retiredTimers_);
        // A timer whose callback called back in cannot join itself: it stays for a later call.
        for (auto& timer : retired) {
            if (timer.get_id() == std::this_thread::get_id()) retiredTimers_.push_back(std::move(timer));
        }
    }
}

void PunctuationCommitLayer::invalidateTimer() {
    if (debounceTask_.joinable()) {
        debounceTask_.request_stop();
        retiredTimers_.push_back(std::move(debounceTask_));
    }
    ++debounceGeneration_;
}

void PunctuationCommitLayer::startTimer() {
    invalidateTimer();
    const std::uint64_t generation = debounceGeneration_;
    const auto duration = std::chrono::nanoseconds(static_cast<std::int64_t>(debounceTimeout_ * 1e9));
    debounceTask_ = std::jthread([this, generation, duration](std::stop_token stop) {
        try {
            sleeper_.sleep(duration, stop);
        } catch (...) {
            return;
        }
        if (stop.stop_requested() || !commitOnTimeout_) return;
        CommitLayerUpdate timed;
        UpdateCallback callback;
        {
            std::lock_guard lock(mutex_);
            if (generation != debounceGeneration_ || !commitGhost()) return;
            timed = update(CommitReason::debounceTimeout());
            callback = updateCallback_;
        }
        if (callback) callback(timed);
    });
}

bool PunctuationCommitLayer::commitGhost() {
    if (ghostText_.empty()) return false;
    if (!committedText_.empty()) {
        const auto clusters = platform::foundation::graphemeClusters(committedText_);
        if (!isWhitespaceCharacter(clusters.back())) committedText_ += ' ';
    }
    committedText_ += ghostText_;
    ghostText_.clear();
    return true;
}

CommitLayerUpdate PunctuationCommitLayer::update(std::optional<CommitReason> reason) const {
    std::string total = committedText_.empty() ? ghostText_ : ghostText_.empty() ? committedText_ : committedText_ + ghostText_;
    return {committedText_, ghostText_, std::move(total), std::move(reason), std::chrono::system_clock::now()};
}

void PunctuationCommitLayer::deliver(const CommitLayerUpdate& delivered) {
    UpdateCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = updateCallback_;
    }
    joinRetiredTimers();
    if (callback) callback(delivered);
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& text) {
    CommitLayerUpdate result;
    {
        std::lock_guard lock(mutex_);
        invalidateTimer();
        lastUpdateTime_ = std::chrono::system_clock::now();
        const auto clusters = platform::foundation::graphemeClusters(text);
        std::optional<std::size_t> mark;
        for (std::size_t i = clusters.size(); i-- > 0;) {
            if (punctuationMarks_.contains(clusters[i])) {
                mark = i;
                break;
            }
        }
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
    }
    deliver(result);
    return result;
}

CommitLayerUpdate PunctuationCommitLayer::commit(CommitReason reason) {
    CommitLayerUpdate result;
    {
        std::lock_guard lock(mutex_);
        invalidateTimer();
        lastUpdateTime_ = std::chrono::system_clock::now();
        commitGhost();
        result = update(std::move(reason));
    }
    deliver(result);
    return result;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return commit(CommitReason::endOfUtterance()); }

CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return commit(CommitReason::manualCommit()); }

void PunctuationCommitLayer::reset() {
    CommitLayerUpdate result;
    {
        std::lock_guard lock(mutex_);
        invalidateTimer();
        committedText_.clear();
        ghostText_.clear();
        lastUpdateTime_ = std::chrono::system_clock::now();
        result = update(std::nullopt);
    }
    deliver(result);
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    std::lock_guard lock(mutex_);
    updateCallback_ = std::move(callback);
}

}  // namespace sonavox
