/*
 * Checks that a folder lock admits one thread at a time per folder, however the path is spelled,
 * that its holder can take it again, and that a waiting thread can be stopped through a token.
 */
#include "Sonavox/Shared/FolderOperationLock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/Concurrency/CancellationError.hpp"

namespace sonavox {
namespace {

using namespace std::chrono_literals;

TEST(FolderOperationLock, OneHolderPerFolderAcrossThreads) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> otherFolder{0};
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                // The same folder spelled three ways.
                const std::filesystem::path spelling[] = {"/tmp/cache/a", "/tmp/cache/./a", "/tmp/cache/b/../a"};
                for (int round = 0; round < 50; ++round) {
                    // In any round, neighbouring threads use different spellings, so comparing raw
                    // path text would let two of them in and push `most` above 1.
                    const FolderOperationLock lock(spelling[(i + round) % 3]);
                    // The holder may take its own folder again.
                    const FolderOperationLock again("/tmp/cache/a");
                    most = std::max(most.load(), ++inside);
                    {
                        // Each thread takes a before b, so the nested locks cannot deadlock.
                        const FolderOperationLock other("/tmp/cache/b");
                        ++otherFolder;
                    }
                    --inside;
                }
            });
        }
    }
    EXPECT_EQ(most.load(), 1);
    // 4 threads times 50 rounds.
    EXPECT_EQ(otherFolder.load(), 200);
}

TEST(FolderOperationLock, AWaiterCanBeStopped) {
    const FolderOperationLock held("/tmp/cache/held");
    std::stop_source stop;
    std::atomic<bool> cancelled{false};
    // Needs a thread of its own, as the holding thread would simply be let in again. `held`
    // outlives the join, so only the stop can end the wait.
    std::jthread waiter([&] {
        try {
            const FolderOperationLock lock("/tmp/cache/held", stop.get_token());
        } catch (const platform::concurrency::CancellationError&) {
            cancelled = true;
        }
    });
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
    waiter.join();
    EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace sonavox
