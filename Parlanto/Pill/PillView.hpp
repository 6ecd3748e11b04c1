#pragma once

#include <functional>
#include <string>

#include <QSize>
#include <QVariantAnimation>
#include <QWidget>

#include "Parlanto/AppModel/PillState.hpp"

class QLabel;

namespace parlanto::app {

class Announcement;
class PillButton;

// What the pill shows, read from the model at every change.
struct PillContent {
    PillState state = PillState::ready;
    std::string status;
    // Microphone level of the latest chunk, 0 to 1.
    float level = 0;
    // Seconds of the current recording.
    double elapsed = 0;
    std::string durationLabel;
    std::string actionLabel;
    // While recording: samples flow. Until then the capsule waits with a spinner, so that nobody
    // speaks before the microphone hears.
    bool listening = true;
    // After an error: what went wrong, where the status only asks to check the dictation.
    std::string problem;
};

// What the pill's buttons do.
struct PillActions {
    std::function<void()> stop;
    std::function<void()> cancel;
    std::function<void()> useOriginal;
    std::function<void()> openFromPill;
};

// The size of the capsule in each state; an error that says its status is wider (`PillView`).
QSize pillCapsuleSize(PillState state);
// The height of bar `index` (0 to 8) of the level meter: a fixed uneven profile growing with the level.
double levelBarHeight(int index, float level);
// Near the recording limit, or while processing falls behind, the capsule tells why.
bool recordingWarning(const PillContent& content);
// What a screen reader hears of the pill's state: empty while it shows nothing.
std::string pillAnnouncement(const PillContent& content);

// The content of the floating pill: a dark capsule with the level meter and the recording buttons,
// a spinner and the processing buttons, or one state button after a dictation; an error also says
// its status in words ("Keine Sprache erkannt"), the view widening as far as the words need. Empty
// and transparent in the idle states.
class PillView : public QWidget {
public:
    // Without motion, level changes are drawn at once.
    PillView(PillActions actions, bool reduceMotion, QWidget* parent = nullptr);

    void setContent(const PillContent& content);
    const PillContent& content() const { return content_; }
    bool showsControls() const;
    // The capsule's area within the view; empty while no controls are shown.
    QRect capsuleRect() const;
    // The words beside the state button of an error.
    QLabel& statusText() { return *statusText_; }
    // The pill never takes the focus: its states reach screen readers through this.
    Announcement& announcement() { return *announcement_; }
    // The level the meter draws now (it follows the content's level with a short ease-out).
    float shownLevel() const { return shownLevel_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class LevelMeter;
    class Spinner;

    void arrange();
    // Announces the state once the changes of this turn of the event loop are in.
    void scheduleAnnouncement();
    bool showsStatusText() const;

    PillActions actions_;
    bool reduceMotion_;
    PillContent content_;
    float shownLevel_ = 0;
    QVariantAnimation levelAnimation_;
    LevelMeter* meter_;
    Spinner* spinner_;
    PillButton* stopButton_;
    PillButton* discardButton_;
    PillButton* originalButton_;
    PillButton* cancelButton_;
    PillButton* stateButton_;
    QLabel* statusText_;
    Announcement* announcement_;
    bool announcing_ = false;
};

}  // namespace parlanto::app
