/*
 * Gives hub tests a local server as the registry, a known environment and a captured log. Tests
 * derive from HubTest, add routes to hub_ and pass sleeper_ to code that would wait. Offline mode
 * and the log sink outlive a single test, so TearDown resets them.
 */
#pragma once

#include <gtest/gtest.h>

#include "platform/Concurrency/CancellationError.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Sleeper.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/LocalHub.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {

// Returns at once and remembers how long it was asked to wait.
class RecordingSleeper : public Sleeper {
public:
    void sleep(std::chrono::nanoseconds duration, std::stop_token stop) override {
        // A stop requested beforehand throws before anything is recorded, so a cancelled wait does
        // not show up in waits().
        if (stop.stop_requested()) throw platform::concurrency::CancellationError();
        std::lock_guard lock(mutex_);
        waits_.push_back(std::chrono::duration<double>(duration).count());
    }
    std::vector<double> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    // Mutable so that the const waits() can lock it too; that method returns a copy, which later
    // sleeps do not change.
    mutable std::mutex mutex_;
    std::vector<double> waits_;
};

// A local hub as the registry's base URL, no access token, online, logs captured, and a
// temporary folder.
class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment_.set("REGISTRY_URL", hub_.baseURL())
            .unset("HF_TOKEN")
            .unset("HUGGING_FACE_HUB_TOKEN")
            .unset("HUGGINGFACEHUB_API_TOKEN");
        HFClient::setOfflineMode(false);
        previousSink_ = platform::log::setSink(log_);
    }
    void TearDown() override {
        HFClient::setOfflineMode(false);
        platform::log::setSink(previousSink_);
    }

    testsupport::LocalHub hub_;
    testsupport::ScopedEnvironment environment_;
    testsupport::TemporaryDirectory folder_;
    RecordingSleeper sleeper_;
    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previousSink_;
};

}  // namespace sonavox
