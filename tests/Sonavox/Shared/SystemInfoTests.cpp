/*
 * Checks the one-line host summary, the resident memory readings, and a reporter that logs the
 * summary once however many threads ask for it. The reporter test swaps the process-wide log sink
 * for one in memory, lets eight threads race, then puts the old sink back before it looks at the
 * entries.
 */
#include "Sonavox/Shared/SystemInfo.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "Sonavox/Shared/SystemInfoReporter.hpp"
#include "platform/Log/MemoryLogSink.hpp"

namespace sonavox {
namespace {

TEST(SystemInfo, SummaryHasTheFixedLayout) {
    const auto summary = SystemInfo::summary();
    // regex_match has to cover the whole string, so text before or after this layout fails too.
    // The last architecture alternative admits other names, and the checks below pin the two known
    // ones.
    const std::regex layout(R"(Linux .+, arch=(x86_64|arm64|\S+), chip=.+, cores=\d+/\d+, mem=\d+(\.\d\d?)? (bytes|KB|MB|GB|TB), rosetta=false)");
    EXPECT_TRUE(std::regex_match(summary, layout)) << summary;
#if defined(__x86_64__)
    EXPECT_NE(summary.find(", arch=x86_64, "), std::string::npos);
    EXPECT_FALSE(SystemInfo::isAppleSilicon);
#elif defined(__aarch64__)
    EXPECT_NE(summary.find(", arch=arm64, "), std::string::npos);
    EXPECT_TRUE(SystemInfo::isAppleSilicon);
#endif
    EXPECT_EQ(SystemInfo::isIntelMac, !SystemInfo::isAppleSilicon);
}

TEST(SystemInfo, ResidentMemoryGrowsWithTouchedPages) {
    const auto before = SystemInfo::currentResidentMemoryBytes();
    ASSERT_TRUE(before.has_value());
    std::vector<char> block(64 << 20, 1);  // touched, hence resident
    const auto during = SystemInfo::currentResidentMemoryBytes();
    const auto peak = SystemInfo::peakResidentMemoryBytes();
    ASSERT_TRUE(during && peak);
    // The block is 64 MiB, and 48 MiB of growth is demanded, which leaves 16 MiB of slack for
    // pages the process gives back between the two readings.
    EXPECT_GE(*during, *before + (48u << 20)) << static_cast<int>(block[12345]);
    // The peak is read after the current value, so it has to cover at least that much.
    EXPECT_GE(*peak, *during);
}

// A reporter of the test's own: the process's reporter may have logged in an earlier test.
TEST(SystemInfo, AReporterWritesOneLineFromConcurrentLoaders) {
    auto sink = std::make_shared<platform::log::MemoryLogSink>();
    const auto previous = platform::log::setSink(sink);
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    SystemInfoReporter reporter;
    std::vector<std::thread> loaders;
    for (int i = 0; i < 8; ++i) {
        // The loop variable is captured by value because it changes while the threads run. The
        // reporter is captured by reference, as all the threads must share one.
        loaders.emplace_back([&, i] { reporter.logIfNeeded(AppLogger("Loader" + std::to_string(i))); });
    }
    for (auto& loader : loaders) loader.join();
    reporter.logIfNeeded(AppLogger("Late"));
    // Restoring the sink before the first assertion matters: ASSERT_EQ returns from the test on
    // failure and would otherwise leave this sink installed for later tests.
    platform::log::setSink(previous);

    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, platform::log::OSLogType::info);
    EXPECT_EQ(entries[0].message.rfind("Host environment: Linux ", 0), 0u) << entries[0].message;
    // The late call comes after every loader has been joined, so the single entry must carry a
    // loader's category.
    EXPECT_NE(entries[0].category, "Late");
}

}  // namespace
}  // namespace sonavox
