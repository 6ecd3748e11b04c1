/*
 * Tests how download progress becomes a single fraction, first in ProgressReporter, which works
 * from totals passed in by the caller, then in ConcurrentProgress, which adds up several files in
 * flight. The weight given to the reporter is the share of the bar that downloading may fill. The
 * later tests check the delivery of events: rising order, one handler call at a time, and no
 * blocking, loss or lasting damage when a handler is slow, calls back in or throws.
 */
#include "Sonavox/Shared/Download/ProgressReporter.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "Sonavox/Shared/Download/ConcurrentProgress.hpp"

namespace sonavox {
namespace {

// Collects events without a lock, so it suits the tests that report from one thread. The handler
// keeps a pointer to the recorder, which must therefore outlive it.
struct Recorder {
    std::vector<DownloadProgress> values;
    DownloadProgressHandler handler() {
        return [this](const DownloadProgress& progress) { values.push_back(progress); };
    }
};

TEST(ProgressReporterTest, ScalesLiveBytesByTheDownloadPhaseWeight) {
    Recorder recorder;
    const ProgressReporter reporter{recorder.handler(), 0.5};
    // 1000 bytes from finished files plus 1000 live bytes out of 4000 make one half, and the
    // weight of 0.5 turns that into 0.25. The expected size of -1 doesn't affect the result.
    reporter.liveBytesCallback(1000, 4000, 1, 3)(1000, -1);
    // 500 bytes against a total of 100 are capped at a full phase, which gives 0.5.
    reporter.liveBytesCallback(0, 100, 0, 1)(500, 100);
    // With no files to fetch, the phase counts as complete and gives 0.5, not the 0.05 that 10 of
    // 100 bytes would suggest.
    reporter.liveBytesCallback(0, 100, 0, 0)(10, 100);
    // A total of zero bytes gives no basis for a fraction, so no event is sent. That is why four
    // calls leave three values.
    reporter.liveBytesCallback(0, 0, 0, 1)(10, 100);
    EXPECT_EQ(recorder.values, (std::vector<DownloadProgress>{
                                   {0.25, DownloadPhase::downloading(1, 3)},
                                   {0.5, DownloadPhase::downloading(0, 1)},
                                   {0.5, DownloadPhase::downloading(0, 0)},
                               }));
    // Without a handler the reporter returns an empty callback, so a caller can test for it.
    EXPECT_FALSE(ProgressReporter({}, 0.5).liveBytesCallback(0, 100, 0, 1));
}

TEST(ProgressReporterTest, ReportsFinishedFilesByBytesOrByCount) {
    Recorder recorder;
    const ProgressReporter reporter{recorder.handler(), 1.0};
    // Bytes come first when the total is known: 300/400 gives 0.75. Without sizes the file count
    // decides, 1/4 giving 0.25. Nothing to do at all counts as 1.0, and 900 of 400 bytes is capped
    // at 1.0.
    reporter.reportFileCompleted(1, 4, 300, 400);
    reporter.reportFileCompleted(1, 4, 0, 0);
    reporter.reportFileCompleted(0, 0, 0, 0);
    reporter.reportFileCompleted(2, 2, 900, 400);
    EXPECT_EQ(recorder.values, (std::vector<DownloadProgress>{
                                   {0.75, DownloadPhase::downloading(1, 4)},
                                   {0.25, DownloadPhase::downloading(1, 4)},
                                   {1.0, DownloadPhase::downloading(0, 0)},
                                   {1.0, DownloadPhase::downloading(2, 2)},
                               }));
}

TEST(ConcurrentProgressTest, SumsFilesInFlightAndNeverGoesBack) {
    Recorder recorder;
    const auto progress = std::make_shared<ConcurrentProgress>(ProgressReporter{recorder.handler(), 1.0}, 400, 2);
    const auto first = progress->liveBytesCallback(0);
    const auto second = progress->liveBytesCallback(1);
    // The files are added up: 50 + 150 of 400 bytes give 0.5.
    first(50, 100);
    second(150, 300);
    EXPECT_DOUBLE_EQ(recorder.values.back().fractionCompleted, 0.5);
    // Completion replaces the live 150 bytes of file 1 with its final 300, so the sum is 50 + 300
    // = 350 and the fraction 0.875.
    progress->completeFile(1, 300);
    EXPECT_EQ(recorder.values.back(), (DownloadProgress{0.875, DownloadPhase::downloading(1, 2)}));
    first(0, 100);  // the first file starts over after a failed attempt
    EXPECT_EQ(recorder.values.back(), (DownloadProgress{0.875, DownloadPhase::downloading(1, 2)}));
    // The file reports more than its expected 100 bytes, yet the fraction stops at 1.0.
    first(1000, 100);
    EXPECT_DOUBLE_EQ(recorder.values.back().fractionCompleted, 1.0);
}

TEST(ConcurrentProgressTest, CountsFilesWhenNoSizesAreKnown) {
    Recorder recorder;
    const auto progress = std::make_shared<ConcurrentProgress>(ProgressReporter{recorder.handler(), 0.5}, 0, 4);
    // Live bytes without a known total can't be turned into a fraction, so nothing is reported
    // until a file completes. One of four files at weight 0.5 then gives 0.125.
    progress->liveBytesCallback(0)(100, -1);
    EXPECT_TRUE(recorder.values.empty());
    progress->completeFile(0, -1);
    EXPECT_EQ(recorder.values.back(), (DownloadProgress{0.125, DownloadPhase::downloading(1, 4)}));

    const auto noFiles = std::make_shared<ConcurrentProgress>(ProgressReporter{recorder.handler(), 0.5}, 0, 0);
    // With a file count of zero, a completion reports the full share of 0.5 instead of dividing by
    // zero.
    noFiles->completeFile(0, 0);
    EXPECT_DOUBLE_EQ(recorder.values.back().fractionCompleted, 0.5);
}

TEST(ConcurrentProgressTest, ReportsInOrderFromManyThreads) {
    std::vector<double> fractions;
    // The handler appends to a plain vector from four threads' reports, so the test relies on
    // ConcurrentProgress making one handler call at a time.
    const auto progress = std::make_shared<ConcurrentProgress>(
        ProgressReporter{[&](const DownloadProgress& value) { fractions.push_back(value.fractionCompleted); }, 1.0},
        4 * 1000, 4);
    std::vector<std::thread> files;
    for (int index = 0; index < 4; ++index) {
        // The index is copied because the loop variable changes, and the callback is created
        // before the thread starts. The rest is held by reference, which is sound because the
        // threads are joined below.
        files.emplace_back([&, index, callback = progress->liveBytesCallback(index)] {
            for (int written = 1; written <= 1000; ++written) callback(written, 1000);
            progress->completeFile(index, 1000);
        });
    }
    for (auto& file : files) file.join();
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

// Holds the first handler call open on one thread while another file completes on the main thread.
TEST(ConcurrentProgressTest, AHandlerStillRunningNeitherBlocksOtherFilesNorLosesTheirProgress) {
    using namespace std::chrono_literals;
    std::promise<void> entered;
    std::promise<void> otherFileReturned;
    auto otherFileDone = otherFileReturned.get_future();
    std::vector<double> fractions;
    bool otherFileWasBlocked = false;
    const auto progress = std::make_shared<ConcurrentProgress>(
        ProgressReporter{[&](const DownloadProgress& value) {
                             fractions.push_back(value.fractionCompleted);
                             if (fractions.size() != 1) return;
                             entered.set_value();
                             // If completeFile() waited for this handler, the promise could not be
                             // fulfilled, the wait would run out after 10 seconds and the flag
                             // would be set. The limit keeps the test from hanging.
                             otherFileWasBlocked = otherFileDone.wait_for(10s) != std::future_status::ready;
                         },
                         1.0},
        200, 2);
    std::thread first([callback = progress->liveBytesCallback(0)] { callback(50, 100); });
    // Makes sure the handler is running before the other file completes. Without this the two
    // calls might not overlap at all.
    entered.get_future().wait();
    progress->completeFile(1, 100);
    otherFileReturned.set_value();
    first.join();
    EXPECT_FALSE(otherFileWasBlocked);
    // 50 of 200 bytes give 0.25, and with the other file's 100 bytes 0.75. The second event is
    // delivered although it arose while the handler was busy.
    EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.75}));
}

TEST(ConcurrentProgressTest, AHandlerMayReportAgainAndMayThrow) {
    // Declared before the object is built because the handler refers to it by reference and calls
    // back into it later.
    std::shared_ptr<ConcurrentProgress> progress;
    std::vector<int> phases;
    progress = std::make_shared<ConcurrentProgress>(
        ProgressReporter{[&](const DownloadProgress& value) {
                             phases.push_back(value.phase.completedFiles());
                             // Reports from inside the handler. Holding a non-recursive lock
                             // during the call would deadlock here.
                             if (phases.size() == 1) progress->completeFile(1, 10);
                             if (phases.size() == 2) throw std::runtime_error("handler failed");
                         },
                         1.0},
        20, 3);
    // The error thrown for the second event reaches the caller of the outer completeFile(). The
    // next call must still report the third file, so the failure must not leave the object marked
    // as busy.
    EXPECT_THROW(progress->completeFile(0, 10), std::runtime_error);
    progress->completeFile(2, 0);
    EXPECT_EQ(phases, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace sonavox
