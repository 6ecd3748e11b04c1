#include <gtest/gtest.h>

#include "Sonavox/Diarizer/Core/DiarizerManager.hpp"
#include "Sonavox/Diarizer/DiarizationDER.hpp"
#include "tests/Sonavox/Shared/Download/ModelHubTest.hpp"
#include "tests/support/CodedDiarizerModels.hpp"
#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/DiarizationHypothesis.hpp"
#include "tests/support/SpokenConversation.hpp"

namespace sonavox {
namespace {

using testsupport::CodedDiarizerCode;
using testsupport::CodedSpeakers;
using testsupport::hypothesis;

DiarizerModels localModels(CodedDiarizerCode code) {
    const testsupport::TemporaryDirectory folder;
    testsupport::writeCodedDiarizerModels(folder.path(), code);
    return DiarizerModels::load(folder.path() / "pyannote_segmentation.mlmodelc",
                                folder.path() / "wespeaker_v2.mlmodelc");
}

// A minute of three speakers whose turns cross every chunk boundary but the first, one of them
// overlapping another; every piece of a turn within a chunk lasts at least a second.
CodedSpeakers minuteOfThree() {
    CodedSpeakers speakers;
    speakers.turn(0, 0.5, 4.0).turn(1, 4.5, 12.0).turn(2, 12.5, 15.0).turn(0, 14.0, 18.5).turn(1, 18.8, 23.0);
    speakers.turn(2, 23.5, 31.5).turn(0, 32.0, 38.0).turn(1, 38.5, 41.5).turn(2, 42.0, 47.0).turn(0, 47.5, 52.0);
    speakers.turn(1, 52.5, 58.0).turn(2, 58.3, 60.0);
    return speakers.length(60);
}

class DiarizerManagerEndToEnd : public ModelHubTest {};

TEST_F(DiarizerManagerEndToEnd, DiarizesCodedSpeakersWithModelsFromTheHub) {
    testsupport::serveRepository(hub_, "Velarim/speaker-diarization-coreml", std::string(revision(Repo::diarizer)),
                                 testsupport::codedDiarizerRepository());
    DiarizerManager manager;
    manager.initialize(DiarizerModels::download());
    const auto speakers = minuteOfThree();
    const auto result = manager.performCompleteDiarization(speakers.samples());
    const auto score = DiarizationDER::compute(speakers.reference(), hypothesis(result), 0.01, 0.1);
    // Only the ~60 ms after each chunk's last frame may go missing where a turn crosses a boundary.
    EXPECT_LT(score.der, 0.01) << "confusion " << score.confusion << ", miss " << score.miss << ", false alarm "
                               << score.falseAlarm;
    EXPECT_EQ(score.mapping, (std::map<std::string, std::string>{{"1", "0"}, {"2", "1"}, {"3", "2"}}));
    EXPECT_EQ(manager.speakerManager().speakerCount(), 3);
}

TEST(DiarizerManagerOverlap, DiarizesTheOverlappingSecondsTwice) {
    DiarizerConfig config;
    config.chunkOverlap = 2;
    DiarizerManager manager(config);
    manager.initialize(localModels(CodedDiarizerCode::tones));
    CodedSpeakers speakers;
    speakers.turn(3, 8.2, 9.9).length(12);
    std::vector<double> progress;
    const auto result =
        manager.performCompleteDiarization(speakers.samples(), 16000, 0, [&](double value) { progress.push_back(value); });
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_NEAR(progress[0], 2.0 / 3.0, 1e-12);
    ASSERT_EQ(result.segments.size(), 2u);
    for (const auto& segment : result.segments) {
        EXPECT_EQ(segment.speakerId(), "1");
        EXPECT_NEAR(segment.startTimeSeconds(), 8.2, 0.02);
        EXPECT_NEAR(segment.endTimeSeconds(), 9.9, 0.02);
    }
}

// Scored with the pitch-band pair, which hears voiced speech only: the unvoiced and falling ends of
// the deepest voice's turns go missing, and so does a turn's first second in a new chunk, too short
// to keep. About 13 % today; the goal is 10 %.
TEST(DiarizerManagerSpoken, DiarizesASpokenConversation) {
    DiarizerManager manager;
    manager.initialize(localModels(CodedDiarizerCode::pitch));
    const auto rendered = testsupport::SpokenConversation::standard(3).render();
    const auto result = manager.performCompleteDiarization(rendered.samples);
    const auto score = DiarizationDER::compute(rendered.reference, hypothesis(result), 0.01, 0.25);
    RecordProperty("der", std::to_string(score.der));
    std::cout << "spoken conversation: DER " << score.der << " (confusion " << score.confusion << ", miss "
              << score.miss << ", false alarm " << score.falseAlarm << " of " << score.totalRefSpeech << " s)\n";
    EXPECT_LT(score.der, 0.15);
    EXPECT_EQ(score.confusion, 0);
}

}  // namespace
}  // namespace sonavox
