#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "Parlanto/AppModel/AppModel.hpp"

class QAbstractButton;
class QGridLayout;
class QLabel;

namespace parlanto::app {

// The recognition languages offered, as (code, German name), in the order they are offered.
extern const std::array<std::pair<const char*, const char*>, 25> offeredLanguages;

// The German name of a language code: ours, else the system's, else the code itself.
std::string languageName(const std::string& code);
// The flag of an offered language; the globe for any other code.
std::string flag(const std::string& code);
// How many chip columns of at least 145 pixels fit `width`.
int languageColumns(int width);

// The language chips: the selected languages, and behind a toggle the others to add. At least one
// language always stays selected. Every change is written to the model's document at once.
class LanguageSelection : public QWidget {
public:
    // `showAll` is the settings window's one flag for the other languages, shared by every selection.
    LanguageSelection(AppModel& model, Published<bool>& showAll, bool compact, QWidget* parent = nullptr);

    // The chips shown, top down: the selected ones first, then the ones to add.
    std::vector<QAbstractButton*> chips() const;
    QAbstractButton& toggle() { return *toggle_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    // Makes the chips of `codes` in `grid`, which is empty.
    std::vector<QWidget*> fill(QGridLayout& grid, const std::vector<std::string>& codes, bool selected);
    void place(QGridLayout& grid, QWidget& chip, std::size_t index) const;
    void choose(const std::string& code, bool selected);

    AppModel& model_;
    Published<bool>& showAll_;
    QGridLayout* selectedGrid_;
    QGridLayout* otherGrid_;
    QWidget* others_;
    QAbstractButton* toggle_;
    QLabel* toggleChevron_;
    QLabel* toggleText_;
    int columns_ = 1;
    // What the chips show: the selected languages and whether all others are shown too.
    std::vector<std::string> shownLanguages_;
    std::optional<bool> shownAll_;
};

}  // namespace parlanto::app
