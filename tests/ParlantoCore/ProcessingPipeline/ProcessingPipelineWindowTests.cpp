/*
 * Queueing a window whose decode end lies before its decode start must end the process with a
 * message, not pass a reversed range on.
 */
#include <gtest/gtest.h>

#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/PipelineFakes.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/ProcessingPipelineInspector.hpp"

namespace parlanto::core {
namespace {

TEST(ProcessingPipelineDeathTest, AWindowDecodedOnlyUpToBeforeItsStartIsTheCallersFault) {
    ProcessingPipeline pipeline(std::make_shared<pipelinefakes::SampleWords>(),
                                std::make_shared<pipelinefakes::CapitalisingFormatter>(), 224'000, 8'000, nullptr, 720'000,
                                240'000);
    ProcessingPipelineInspector inspector(pipeline);
    // This moves the next window's commit start to 48,000; less the overlap of 8,000 given above,
    // its decoding starts at 40,000.
    inspector.enqueueAudio(48'000, 48'000, false);
    // The window would decode from 40,000 (the overlap before its commit start) up to 32,000.
    EXPECT_DEATH(inspector.enqueueAudio(96'000, 32'000, true), "decode end lies before its start");
}

}  // namespace
}  // namespace parlanto::core
