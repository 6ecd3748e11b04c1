/*
 * Feeds a fresh shortcut controller one event per table row and compares the returned action, the
 * active mode and the armed flag with what the row expects. Hold starts a recording on press and
 * stops it on release; toggle starts on one press, arms on its release and stops on the next
 * press. The transcribing flag comes in with the event: it blocks a start from idle, yet a release
 * of hold still stops.
 */
#include <gtest/gtest.h>

#include "ParlantoCore/ShortcutSession/DictationShortcutSessionController.hpp"

namespace parlanto::core {
namespace {

using Mode = std::optional<RecordingTriggerMode>;
using Action = std::optional<DictationShortcutAction>;
constexpr auto hold = RecordingTriggerMode::hold;
constexpr auto toggle = RecordingTriggerMode::toggle;

TEST(DictationShortcutSessionController, FollowsTheTransitionTable) {
    struct Row {
        Mode mode;
        bool armed;
        bool transcribing;
        ShortcutEvent event;
        Mode modeAfter;
        bool armedAfter;
        Action action;
    };
    using E = ShortcutEvent;
    using A = DictationShortcutAction;
    // The order of toggle events matters here: toggleUp in toggle mode sets the armed flag without
    // an action, and toggleDown ends the recording only once that flag is set. Unarmed, the same
    // toggleDown leaves everything as it was.
    const Row table[] = {
        {std::nullopt, false, false, E::unrelated, std::nullopt, false, std::nullopt},
        {hold, false, false, E::unrelated, hold, false, std::nullopt},
        {toggle, true, false, E::unrelated, toggle, true, std::nullopt},
        {std::nullopt, false, false, E::holdDown, hold, false, A::startHold},
        {std::nullopt, false, false, E::toggleDown, toggle, false, A::startToggle},
        {std::nullopt, false, false, E::holdUp, std::nullopt, false, std::nullopt},
        {std::nullopt, false, false, E::toggleUp, std::nullopt, false, std::nullopt},
        {std::nullopt, false, true, E::holdDown, std::nullopt, false, std::nullopt},
        {std::nullopt, false, true, E::toggleDown, std::nullopt, false, std::nullopt},
        {hold, false, false, E::holdUp, std::nullopt, false, A::stopRecording},
        {hold, false, true, E::holdUp, std::nullopt, false, A::stopRecording},
        {hold, false, false, E::toggleDown, toggle, false, A::switchToToggle},
        {hold, false, false, E::holdDown, hold, false, std::nullopt},
        {hold, false, false, E::toggleUp, hold, false, std::nullopt},
        {toggle, false, false, E::toggleUp, toggle, true, std::nullopt},
        {toggle, true, false, E::toggleDown, std::nullopt, false, A::stopRecording},
        {toggle, false, false, E::toggleDown, toggle, false, std::nullopt},
        {toggle, true, false, E::holdDown, toggle, true, std::nullopt},
        {toggle, true, false, E::holdUp, toggle, true, std::nullopt},
    };
    for (std::size_t row = 0; row < std::size(table); ++row) {
        const auto& r = table[row];
        DictationShortcutSessionController controller;
        // An armed row must also have toggle as its mode, because armHandsFree alone sets up both
        // values and r.mode is not applied on this branch.
        if (r.armed) {
            controller.armHandsFree();
        } else {
            controller.setActiveMode(r.mode);
        }
        EXPECT_EQ(controller.handle(r.event, r.transcribing), r.action) << "row " << row;
        EXPECT_EQ(controller.activeMode(), r.modeAfter) << "row " << row;
        EXPECT_EQ(controller.toggleStopArmed(), r.armedAfter) << "row " << row;
    }
}

}  // namespace
}  // namespace parlanto::core
