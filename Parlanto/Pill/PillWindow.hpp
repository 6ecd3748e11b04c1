#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/SessionActions.hpp"
#include "Parlanto/Pill/PillView.hpp"

namespace parlanto::app {

// A screen as the placement sees it: its whole frame and the part free of panels and docks.
struct ScreenArea {
    QRect frame;
    QRect visible;
};

// Where a panel of `size` goes: centred at the bottom of the visible area of the first screen
// whose frame holds the pointer (else the primary screen), 14 pixels above its lower edge. None
// when there is no screen at all.
std::optional<QPoint> pillOrigin(const std::vector<ScreenArea>& screens, const std::optional<ScreenArea>& primary,
                                 QPoint pointer, QSize size);

// The floating pill: a small panel at the bottom of the screen the user works on, above other
// windows and on every desktop, that never takes the keyboard focus from the application the text
// goes to. Made once and kept; it redraws whenever the model publishes a change it shows.
class PillWindow : public PillPresenting {
public:
    PillWindow(AppModel& model, SessionActions& session);
    ~PillWindow() override;

    bool isVisible() const override;
    void show() override;
    void hide() override;
    DesktopRect frame() const override;
    // The screen holding the pill's centre.
    std::optional<DesktopRect> visibleScreen() const override;
    // Moves the panel to the screen under the pointer; its size and visibility stay.
    void position();

    QWidget& panel() { return *panel_; }
    PillView& view() { return *view_; }

private:
    void refresh();
    std::string problem() const;

    AppModel& model_;
    SessionActions& session_;
    std::unique_ptr<QWidget> panel_;
    PillView* view_;
};

}  // namespace parlanto::app
