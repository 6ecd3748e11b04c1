/*
 * Shows the chosen languages as chips in one grid and, when the shared flag is set, the remaining
 * offered ones in a second grid. The model's document holds the truth: a click goes to choose(),
 * which stores a changed copy, and the followed document then brings refresh() to rebuild the
 * chips. refresh() empties both grids, has fill() make new chips, and carries Tab order and focus
 * over before the old chips are hidden. A resize only moves existing chips, using the column count
 * that place() also reads.
 */
#include "Parlanto/Settings/LanguageSelection.hpp"

#include <algorithm>
#include <optional>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/Contrast.hpp"
#include "Parlanto/Shell/FocusChain.hpp"
#include "Parlanto/Shell/Stack.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "Parlanto/Shell/Follow.hpp"

namespace parlanto::app {

namespace {

constexpr int minimumChipWidth = 145;
constexpr int chipSpacing = 8;

// Looked up by code, not by position. It covers the same codes as offeredLanguages; a language
// added there but not here gets the globe.
const std::array<std::pair<const char*, const char*>, 25> flags{{
    {"de", "🇩🇪"}, {"en", "🇬🇧"}, {"bg", "🇧🇬"}, {"da", "🇩🇰"}, {"et", "🇪🇪"}, {"fi", "🇫🇮"}, {"fr", "🇫🇷"},
    {"el", "🇬🇷"}, {"it", "🇮🇹"}, {"hr", "🇭🇷"}, {"lv", "🇱🇻"}, {"lt", "🇱🇹"}, {"mt", "🇲🇹"}, {"nl", "🇳🇱"},
    {"pl", "🇵🇱"}, {"pt", "🇵🇹"}, {"ro", "🇷🇴"}, {"ru", "🇷🇺"}, {"sk", "🇸🇰"}, {"sl", "🇸🇮"}, {"es", "🇪🇸"},
    {"sv", "🇸🇪"}, {"cs", "🇨🇿"}, {"uk", "🇺🇦"}, {"hu", "🇭🇺"},
}};

QString qText(const std::string& value) { return QString::fromStdString(value); }

// One language: flag, name and a checkmark (selected) or a plus (to add).
class LanguageChip : public QPushButton {
public:
    // The button has no text of its own, since flag, name and mark are child labels. The
    // accessible name therefore has to be set by hand, for example "Deutsch, ausgewählt.
    // Entfernen" or "Dänisch, hinzufügen".
    LanguageChip(const std::string& code, bool selected, QWidget* parent) : QPushButton(parent) {
        const auto name = qText(languageName(code));
        setCheckable(true);
        setChecked(selected);
        setMinimumWidth(minimumChipWidth);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(name + (selected ? QString::fromUtf8(", ausgewählt. Entfernen") : ", hinzufügen"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(6);
        row->addWidget(new QLabel(qText(flag(code)), this));
        auto* label = new QLabel(name, this);
        label->setObjectName("name");
        row->addWidget(label);
        row->addStretch();
        auto* mark = new QLabel(this);
        mark->setObjectName("mark");
        // Drawn on the chip's own fill, which the style draws from the button colour.
        const auto tint = selected ? palette().color(QPalette::Highlight) : secondaryColour(palette());
        mark->setPixmap(symbolPixmap(selected ? "checkmark" : "plus", readableOn(tint, palette().color(QPalette::Button)), 11));
        row->addWidget(mark);
        // A push button computes its size hint from its own text and icon and ignores a layout set
        // on it. Without this minimum the labels could be cut off.
        setMinimumHeight(row->sizeHint().height());
    }

protected:
    // The chip's state follows the stored list, not the click.
    void nextCheckState() override {}
};

}  // namespace

// refresh() walks this array to list the languages to add, so its order is the order of those
// chips.
const std::array<std::pair<const char*, const char*>, 25> offeredLanguages{{
    {"de", "Deutsch"},      {"en", "Englisch"},   {"bg", "Bulgarisch"},     {"da", "Dänisch"},
    {"et", "Estnisch"},     {"fi", "Finnisch"},   {"fr", "Französisch"},    {"el", "Griechisch"},
    {"it", "Italienisch"},  {"hr", "Kroatisch"},  {"lv", "Lettisch"},       {"lt", "Litauisch"},
    {"mt", "Maltesisch"},   {"nl", "Niederländisch"}, {"pl", "Polnisch"},   {"pt", "Portugiesisch"},
    {"ro", "Rumänisch"},    {"ru", "Russisch"},   {"sk", "Slowakisch"},     {"sl", "Slowenisch"},
    {"es", "Spanisch"},     {"sv", "Schwedisch"}, {"cs", "Tschechisch"},    {"uk", "Ukrainisch"},
    {"hu", "Ungarisch"},
}};

// The table comes first, so "sv" gives "Schwedisch" without ICU. A code outside it, such as "ja",
// is named by ICU in German: "Japanisch".
std::string languageName(const std::string& code) {
    for (const auto& [offered, name] : offeredLanguages) {
        if (code == offered) return name;
    }
    // ICU answers with the code itself when it knows no name.
    icu::UnicodeString name;
    icu::Locale(code.c_str()).getDisplayLanguage(icu::Locale("de"), name);
    std::string result;
    name.toUTF8String(result);
    // Covers a name that ICU leaves empty; the caller then gets its code back unchanged.
    return result.empty() ? code : result;
}

std::string flag(const std::string& code) {
    for (const auto& [offered, symbol] : flags) {
        if (code == offered) return symbol;
    }
    return "🌐";
}

// n chips need n * 145 + (n - 1) * 8 pixels, so 8 is added once before dividing by 153. A width of
// 298 gives 306 / 153 = 2 columns, 297 gives 1. The lower bound of 1 matters for narrow or zero
// widths, because place() divides by the result.
int languageColumns(int width) { return std::max(1, (width + chipSpacing) / (minimumChipWidth + chipSpacing)); }

// `compact` changes only the wording, the font size, the spacing and the two extra lines; chips
// and toggle work alike in both forms.
LanguageSelection::LanguageSelection(AppModel& model, Published<bool>& showAll, bool compact, QWidget* parent)
    : QWidget(parent), model_(model), showAll_(showAll) {
    auto* layout = verticalStack(*this, compact ? 8 : 12);
    auto* title = new QLabel(compact ? "Sprachen" : "Welche Sprachen sprichst du?", this);
    title->setFont(sizedFont(compact ? 16 : 19, QFont::DemiBold));
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addWidget(secondaryLabel(compact ? "Automatische Erkennung, auch bei Sprachwechseln."
                                             : "Die Erkennung findet die Sprache automatisch, auch beim Wechsel "
                                               "mitten im Satz.",
                                     13, this));
    if (!compact) {
        auto* heading = secondaryLabel(QString::fromUtf8("Ausgewählt"), 12, this);
        heading->setFont(sizedFont(12, QFont::DemiBold));
        layout->addWidget(heading);
    }
    selectedGrid_ = new QGridLayout;
    selectedGrid_->setSpacing(chipSpacing);
    layout->addLayout(selectedGrid_);
    if (!compact) {
        layout->addWidget(secondaryLabel(QString::fromUtf8("Klicke eine Sprache an. Mindestens eine bleibt ausgewählt."),
                                         12, this));
    }

    auto* toggle = new QPushButton(this);
    toggle->setFlat(true);
    auto* toggleRow = new QHBoxLayout(toggle);
    toggleRow->setContentsMargins(0, 8, 0, 8);
    toggleRow->setSpacing(8);
    toggleChevron_ = new QLabel(toggle);
    toggleText_ = new QLabel(toggle);
    toggleRow->addWidget(toggleChevron_);
    toggleRow->addWidget(toggleText_);
    toggleRow->addStretch();
    // As with the chips, the button's own size hint does not count the labels inside it.
    toggle->setMinimumHeight(toggleRow->sizeHint().height());
    // Only the flag is flipped here. The redraw comes through follow(), which also reaches the
    // other selections that share the flag.
    connect(toggle, &QPushButton::clicked, [this] { showAll_.set(!showAll_.get()); });
    toggle_ = toggle;
    layout->addWidget(toggle);

    // The second grid has a widget of its own, so that the chips and the margin above them can be
    // hidden together.
    others_ = new QWidget(this);
    otherGrid_ = new QGridLayout(others_);
    otherGrid_->setContentsMargins(0, 8, 0, 0);
    otherGrid_->setSpacing(chipSpacing);
    layout->addWidget(others_);
    layout->addStretch();

    follow(model_.document, *this, [this](const auto&) { refresh(); });
    follow(showAll_, *this, [this](const auto&) { refresh(); });
    refresh();
}

std::vector<QAbstractButton*> LanguageSelection::chips() const {
    std::vector<QAbstractButton*> found;
    // Items come in the order they were added, which is the order of the codes. The cast holds
    // because fill() puts nothing but language chips into these grids.
    for (auto* grid : {selectedGrid_, otherGrid_}) {
        if (grid == otherGrid_ && !showAll_.get()) break;
        for (int index = 0; index < grid->count(); ++index) {
            found.push_back(static_cast<QAbstractButton*>(grid->itemAt(index)->widget()));
        }
    }
    return found;
}

void LanguageSelection::resizeEvent(QResizeEvent*) {
    const int columns = languageColumns(width());
    // Most size changes leave the column count alone, and then no chip is moved.
    if (columns == columns_) return;
    // Has to be stored before the loop, since place() computes each cell from columns_.
    columns_ = columns;
    for (auto* grid : {selectedGrid_, otherGrid_}) {
        std::vector<QWidget*> chips;
        while (auto* item = grid->takeAt(0)) {
            chips.push_back(item->widget());
            // takeAt() hands over the layout item, not the widget: deleting the item leaves the
            // chip alive to be placed again.
            delete item;
        }
        for (std::size_t index = 0; index < chips.size(); ++index) place(*grid, *chips[index], index);
    }
}

void LanguageSelection::place(QGridLayout& grid, QWidget& chip, std::size_t index) const {
    // Fills row by row: with 3 columns, index 4 goes to row 1, column 1.
    grid.addWidget(&chip, static_cast<int>(index) / columns_, static_cast<int>(index) % columns_);
}

namespace {

// Leaves the grid empty, as fill() expects. The widgets stay children of their parent, so the
// caller must still delete them.
std::vector<QWidget*> takeAll(QGridLayout& grid) {
    std::vector<QWidget*> widgets;
    while (auto* item = grid.takeAt(0)) {
        widgets.push_back(item->widget());
        delete item;
    }
    return widgets;
}

// Where the focus was among `chips`, if it was.
std::optional<std::size_t> focusIndex(const std::vector<QWidget*>& chips) {
    const auto found = std::ranges::find(chips, QApplication::focusWidget());
    if (found == chips.end()) return std::nullopt;
    return static_cast<std::size_t>(found - chips.begin());
}

}  // namespace

void LanguageSelection::refresh() {
    const auto& selected = model_.document->settings.languages;
    std::vector<std::string> others;
    // A selected code that is not offered still gets a chip above, but once removed it does not
    // appear among the languages to add.
    for (const auto& [code, name] : offeredLanguages) {
        if (std::ranges::find(selected, code) == selected.end()) others.emplace_back(code);
    }
    const bool showAll = showAll_.get();

    // Chips made anew are new objects to a screen reader, who hears of each: only a change of the
    // languages or of whether all are shown makes them.
    if (selected != shownLanguages_ || showAll != shownAll_) {
        // shownAll_ starts without a value and so differs from true and false alike: the first
        // refresh builds the chips in any case.
        shownLanguages_ = selected;
        shownAll_ = showAll;
        // The chips are made anew. In the Tab order they stand where the old ones stood, the selected
        // before the toggle and the others after it; the focus stays on the chip at the same place, or
        // the one before it when the list got shorter.
        const auto oldSelected = takeAll(*selectedGrid_);
        const auto oldOthers = takeAll(*otherGrid_);
        auto old = oldSelected;
        old.insert(old.end(), oldOthers.begin(), oldOthers.end());
        // The anchor must outlast the rebuild, so the old chips, soon to be deleted, are passed
        // along.
        QWidget* anchor = focusableBefore(*toggle_, old);
        // Both places are read before anything is hidden, because Qt moves the focus away from a
        // widget that is hidden. For the same reason the new chips get the focus before the old
        // ones are hidden below.
        const auto focusInSelected = focusIndex(oldSelected);
        const auto focusInOthers = focusIndex(oldOthers);
        const auto newSelected = fill(*selectedGrid_, selected, true);
        // While the others are folded away their chips do not exist at all, rather than being
        // hidden.
        const auto newOthers = fill(*otherGrid_, showAll ? others : std::vector<std::string>{}, false);
        chainAfter(anchor, newSelected);
        chainAfter(toggle_, newOthers);
        const auto refocus = [this](const std::vector<QWidget*>& chips, std::size_t index) {
            // If the last of four chips had the focus and three remain, min(3, 2) picks index 2.
            // With no chips left the toggle takes the focus.
            QWidget* target = chips.empty() ? static_cast<QWidget*>(toggle_) : chips[std::min(index, chips.size() - 1)];
            target->setFocus(Qt::OtherFocusReason);
        };
        if (focusInSelected) refocus(newSelected, *focusInSelected);
        if (focusInOthers) refocus(newOthers, *focusInOthers);
        // A chip may be the one being clicked: it goes once its click is over.
        for (auto* chip : old) {
            chip->hide();
            chip->deleteLater();
        }
    }

    // This part runs on every refresh, also when the chips were kept.
    others_->setVisible(showAll);
    const auto text = palette().color(QPalette::WindowText);
    toggleChevron_->setPixmap(symbolPixmap(showAll ? "chevron.down" : "chevron.right", text, 10));
    const auto label = showAll ? "Weitere Sprachen ausblenden" : QString::fromUtf8("Weitere Sprachen hinzufügen");
    toggleText_->setText(label);
    updateAccessibleName(*toggle_, label);
}

std::vector<QWidget*> LanguageSelection::fill(QGridLayout& grid, const std::vector<std::string>& codes, bool selected) {
    std::vector<QWidget*> chips;
    // A single selected language gets a disabled chip, so that it cannot be clicked away; choose()
    // checks the same rule again.
    const bool last = selected && codes.size() == 1;
    for (std::size_t index = 0; index < codes.size(); ++index) {
        auto* chip = new LanguageChip(codes[index], selected, this);
        chip->setEnabled(!last);
        // The click comes long after this call, when the caller's list may be gone, so the handler
        // keeps its own copy of the code.
        const auto code = codes[index];
        connect(chip, &QAbstractButton::clicked, [this, code, selected] { choose(code, selected); });
        // Adding a chip to the second grid moves it from this widget into others_, and a change of
        // parent hides a widget. show() therefore has to come after this line.
        place(grid, *chip, index);
        // Shown now rather than with the layout's next pass, so that it can take the focus at once.
        chip->show();
        chips.push_back(chip);
    }
    return chips;
}

void LanguageSelection::choose(const std::string& code, bool selected) {
    // Edits a copy and stores it whole, so that followers see one finished change. From {de, en},
    // adding "fr" gives {de, en, fr}, and removing "de" from that gives {en, fr}.
    auto document = model_.document.get();
    auto& languages = document.settings.languages;
    if (selected) {
        if (languages.size() <= 1) return;
        std::erase(languages, code);
    } else {
        // Appended, so the newest language stands last among the selected chips. Chips for adding
        // are made only for codes missing from the list.
        languages.push_back(code);
    }
    model_.document.set(std::move(document));
}

}  // namespace parlanto::app
