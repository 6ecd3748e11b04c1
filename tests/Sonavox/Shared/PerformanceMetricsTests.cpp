/*
 * Pins down the text summary and the JSON form of the speech recognition metrics, including
 * rounding, key names and key order.
 */
#include "Sonavox/Shared/PerformanceMetrics.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

namespace sonavox {
namespace {

TEST(ASRPerformanceMetrics, SummaryListsEveryStage) {
    // Rounding follows the stored binary value: 0.0125 lies slightly above the tie and prints as
    // 0.013, while 42.25 is an exact tie and goes to the even digit, 42.2.
    ASRPerformanceMetrics metrics{0.0125, 1.5, 0.25, 2.0, 42.25f, 512.0f, std::nullopt};
    EXPECT_EQ(metrics.summary(),
              "Performance Metrics:\n"
              "- Preprocessor: 0.013s\n"
              "- Encoder: 1.500s\n"
              "- Decoder: 0.250s\n"
              "- Total: 2.000s\n"
              "- RTFx: 42.2x real-time\n"
              "- Peak Memory: 512.0 MB\n"
              "- GPU Utilization: N/A");
    metrics.gpuUtilization = 42.5f;
    const auto summary = metrics.summary();
    EXPECT_EQ(summary.substr(summary.rfind('\n') + 1), "- GPU Utilization: 42.5%");
}

TEST(ASRPerformanceMetrics, ReadsAndWritesItsFieldNames) {
    const ASRPerformanceMetrics metrics{0.5, 1, 1.5, 3, 10, 64, 12.5f};
    const nlohmann::ordered_json json = metrics;
    // `ordered_json` keeps insertion order, so the order of the keys is checked along with their
    // names.
    EXPECT_EQ(json.dump(),
              R"({"preprocessorTime":0.5,"encoderTime":1.0,"decoderTime":1.5,"totalProcessingTime":3.0,"rtfx":10.0,"peakMemoryMB":64.0,"gpuUtilization":12.5})");
    EXPECT_EQ(nlohmann::json::parse(json.dump()).get<ASRPerformanceMetrics>(), metrics);

    // The float limits must survive the trip through text unchanged; too few printed digits would
    // break the equality.
    const ASRPerformanceMetrics extremes{0, 0, 0, 0, std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                                         std::numeric_limits<float>::denorm_min()};
    const nlohmann::ordered_json written = extremes;
    EXPECT_EQ(nlohmann::json::parse(written.dump()).get<ASRPerformanceMetrics>(), extremes);
}

}  // namespace
}  // namespace sonavox
