/*
 * Checks which log calls reach the system log sink and which are also mirrored to stderr. The
 * fixture replaces the process-wide sink with one in memory, so a test can read back what was
 * logged, while stderr is captured separately. Level, mirroring and default subsystem are static
 * settings shared by all loggers, so each test must leave them as it found them.
 */
#include "Sonavox/Shared/AppLogger.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "platform/Log/MemoryLogSink.hpp"

namespace sonavox {
namespace {

using platform::log::MemoryLogSink;
using platform::log::OSLogType;

// GoogleTest builds a new fixture object for each test, so every test starts with an empty memory
// sink.
class AppLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // setSink hands back the sink it replaces; it is kept so that TearDown can restore it.
        previous_ = platform::log::setSink(sink_);
        AppLogger::setMinimumLevel(AppLogger::Level::debug);
        AppLogger::setMirrorsToConsole(true);
    }
    // Resets level and mirroring but not the default subsystem, so a test that changes the
    // subsystem must restore it itself.
    void TearDown() override {
        platform::log::setSink(previous_);
        AppLogger::setMinimumLevel(AppLogger::Level::debug);
        AppLogger::setMirrorsToConsole(true);
    }

    // Returns what body wrote to stderr. Calls must not be nested, because GoogleTest allows only
    // one stderr capture at a time.
    std::string logCapturingStderr(const std::function<void()>& body) {
        ::testing::internal::CaptureStderr();
        body();
        return ::testing::internal::GetCapturedStderr();
    }

    std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
};

TEST_F(AppLoggerTest, MapsLevelsToLogTypesAndMirrorsOnlyWarningsAndWorse) {
    const AppLogger logger("VadManager");
    const auto console = logCapturingStderr([&] {
        logger.debug("d");
        logger.info("i");
        logger.notice("n");
        logger.warning("w");
        logger.error("e");
        logger.fault("f");
    });
    const auto entries = sink_->entries();
    ASSERT_EQ(entries.size(), 6u);
    // The log types have no warning of their own: warning is stored as error, and notice as the
    // default type. The original level of a warning is therefore visible only in the mirrored
    // line.
    const OSLogType expected[] = {OSLogType::debug, OSLogType::info,  OSLogType::default_,
                                  OSLogType::error, OSLogType::error, OSLogType::fault};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].type, expected[i]);
        EXPECT_EQ(entries[i].category, "VadManager");
    }
    const std::regex line(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[(WARN|ERROR|FAULT)\] \[Sonavox\.VadManager\] [wef]\n)");
    std::smatch match;
    std::string rest = console;
    std::vector<std::string> labels;
    while (std::regex_search(rest, match, line)) {
        // The label must be taken before rest is reassigned, because match holds iterators into
        // the old text.
        labels.push_back(match[1]);
        rest = match.suffix();
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"WARN", "ERROR", "FAULT"}));
    // Nothing may be left over after the last complete line.
    EXPECT_EQ(rest, "");
}

// The minimum level filters both outputs, whereas switching off mirroring silences only stderr:
// "quiet" still becomes the second sink entry.
TEST_F(AppLoggerTest, MinimumLevelAndMirroringFilter) {
    const AppLogger logger("com.sonavox.tts", "Kokoro");
    AppLogger::setMinimumLevel(AppLogger::Level::fault);
    auto console = logCapturingStderr([&] {
        logger.error("dropped");
        logger.fault("kept");
    });
    ASSERT_EQ(sink_->entries().size(), 1u);
    EXPECT_EQ(sink_->entries()[0].subsystem, "com.sonavox.tts");
    EXPECT_NE(console.find("[FAULT] [Sonavox.Kokoro] kept"), std::string::npos);
    EXPECT_EQ(console.find("dropped"), std::string::npos);

    AppLogger::setMirrorsToConsole(false);
    console = logCapturingStderr([&] { logger.fault("quiet"); });
    EXPECT_EQ(console, "");
    EXPECT_EQ(sink_->entries().size(), 2u);
}

TEST_F(AppLoggerTest, LevelsOrderAndParseFromRawValues) {
    // Numbers outside the range of levels give an empty result instead of the nearest level.
    EXPECT_FALSE(AppLogger::levelFromRawValue(6));
    EXPECT_FALSE(AppLogger::levelFromRawValue(-1));
    EXPECT_EQ(AppLogger::levelFromRawValue(3), AppLogger::Level::warning);
    EXPECT_GT(AppLogger::Level::warning, AppLogger::Level::notice);
    EXPECT_LT(AppLogger::Level::warning, AppLogger::Level::error);
}

// Changing the default affects only loggers built afterwards; an existing one keeps the subsystem
// it started with.
TEST_F(AppLoggerTest, DefaultSubsystemIsReadAtConstruction) {
    const auto original = AppLogger::defaultSubsystem();
    EXPECT_EQ(original, "com.velarim");
    const AppLogger before("A");
    AppLogger::setDefaultSubsystem("com.example.other");
    const AppLogger after("B");
    AppLogger::setDefaultSubsystem(original);
    EXPECT_EQ(before.subsystem(), "com.velarim");
    EXPECT_EQ(after.subsystem(), "com.example.other");
}

// Four threads build loggers and log while this thread keeps changing the settings. Mirroring
// stays off so that stderr is not flooded.
TEST_F(AppLoggerTest, SettingsChangeSafelyWhileOtherThreadsLog) {
    AppLogger::setMirrorsToConsole(false);
    std::vector<std::thread> threads;
    const auto original = AppLogger::defaultSubsystem();
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                const AppLogger logger("Worker" + std::to_string(t));
                logger.info("step");
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        AppLogger::setMinimumLevel(i % 2 ? AppLogger::Level::fault : AppLogger::Level::debug);
        AppLogger::setDefaultSubsystem(i % 2 ? "com.example.odd.subsystem.name" : original);
        EXPECT_FALSE(AppLogger::mirrorsToConsole());
    }
    // The threads must be finished before the subsystem is restored and the entries are counted.
    for (auto& thread : threads) thread.join();
    AppLogger::setDefaultSubsystem(original);
    // 4 * 200 = 800 is only an upper limit, because info messages are dropped whenever the minimum
    // level happens to be fault.
    EXPECT_LE(sink_->entries().size(), 800u);
    for (const auto& entry : sink_->entries()) EXPECT_EQ(entry.type, OSLogType::info);
}

}  // namespace
}  // namespace sonavox
