#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/Settings/ShortcutRecorder.hpp"

class QCheckBox;
class QLabel;
class QPushButton;

namespace parlanto::app {

// The shortcuts of the five actions ("hold", "handsFree", "cancel", "copyLast", "pasteLast") as the
// settings hold them, in row order; the cancel row shows Escape while it has none.
std::vector<core::Shortcut> shortcutsOf(const core::Settings& settings, const std::string& action);
// Writes a recorded shortcut for `action` into the settings.
void storeShortcut(core::Settings& settings, const std::string& action, const core::Shortcut& shortcut,
                   const std::optional<core::Shortcut>& wisprShortcut);

// The shortcuts column of the dictation section: a row per action with a button that records a new
// combination from the application's own key events, then the switch for the global shortcuts.
// While it records, the model's `shortcutCapture` is set, which keeps the global shortcut off.
class ShortcutSettings : public QWidget {
public:
    explicit ShortcutSettings(AppModel& model, QWidget* parent = nullptr);
    ~ShortcutSettings() override;

    QPushButton& button(const std::string& action) { return *buttons_.at(action); }
    QLabel& hint() { return *hint_; }
    QCheckBox& shortcutsActive() { return *active_; }
    QLabel& pausedNote() { return *pausedNote_; }
    QCheckBox& launchAtLogin() { return *login_; }
    void beginShortcutCapture(const std::string& action);
    void endShortcutCapture();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void apply(const ShortcutRecorder::Step& step);

    AppModel& model_;
    std::string captureAction_ = "hold";
    std::optional<ShortcutRecorder> recorder_;
    std::map<std::string, QPushButton*> buttons_;
    std::map<std::string, std::string> titles_;
    QLabel* hint_;
    QCheckBox* active_;
    QLabel* pausedNote_;
    QCheckBox* login_;
};

}  // namespace parlanto::app
