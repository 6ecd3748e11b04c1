/*
 * Lays out the text style settings and passes edits either to the model's document or to the
 * section object. Default style, manual style and cloud model are written straight to the
 * document; the chosen app, its style, the endpoint and the key go through section_, which holds
 * what is not yet applied. update() is the way back: it copies document and section into the
 * widgets. The handlers listen to signals that Qt sends for user input and not for programmatic
 * changes, so update() does not trigger them.
 */
#include "Parlanto/Settings/TextStylesView.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Shell/ChoiceDescription.hpp"
#include "Parlanto/Shell/ElidedLabel.hpp"
#include "Parlanto/Shell/FoldingRow.hpp"
#include "Parlanto/Shell/TextStyle.hpp"

namespace parlanto::app {

namespace {

using core::TextStyle;

// The entries follow the order of caseList(), which styleAt() and indexOf() rely on. With
// `automatic` an extra entry takes index 0 and each style moves up by one, which callers must
// allow for.
QComboBox* stylePicker(QWidget* parent, bool automatic) {
    auto* picker = new QComboBox(parent);
    if (automatic) picker->addItem("Automatisch nach App");
    for (TextStyle style : core::caseList(std::type_identity<TextStyle>())) picker->addItem(qt(core::title(style)));
    describeByChoice(*picker);
    return picker;
}

// The index is not checked: it must be a position in the style list, with any automatic entry
// already subtracted.
TextStyle styleAt(int index) { return core::caseList(std::type_identity<TextStyle>())[static_cast<std::size_t>(index)]; }

// The inverse of styleAt(), for pickers without the automatic entry. A style absent from the list
// would give the list's size, one past the last entry.
int indexOf(TextStyle style) {
    const auto styles = core::caseList(std::type_identity<TextStyle>());
    return static_cast<int>(std::find(styles.begin(), styles.end(), style) - styles.begin());
}

// A control beside its label, which screen readers read with it.
QHBoxLayout* labelled(const char* label, QWidget* control, QWidget* parent) {
    // The row is made without a parent; the layout it is added to takes ownership. The label and
    // the control belong to `parent`.
    auto* row = new FoldingRow;
    auto* text = new QLabel(label, parent);
    text->setBuddy(control);
    row->addWidget(text);
    row->addWidget(control, 1);
    return row;
}

// A field without a label of its own: its title names it, also once something is typed.
void nameByTitle(QLineEdit& field, const char* title) {
    field.setPlaceholderText(title);
    field.setAccessibleName(field.placeholderText());
    useReadablePlaceholder(field);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    return line;
}

}  // namespace

TextStylesView::TextStylesView(AppModel& model, TextStylesSection section, ChooseApp chooseApp, QWidget* parent)
    : QWidget(parent), model_(model), section_(std::move(section)), chooseApp_(std::move(chooseApp)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    auto* title = new QLabel("So soll dein Text aussehen", this);
    title->setFont(systemFont(19, QFont::DemiBold));
    title->setWordWrap(true);
    layout->addWidget(title);
    defaultStyle_ = stylePicker(this, false);
    defaultStyle_->setObjectName("defaultStyle");
    // `activated` reports a choice by the user, not setCurrentIndex(), so update() can set the
    // picker without writing to the document again.
    connect(defaultStyle_, &QComboBox::activated, this, [this](int index) {
        model_.document.modify([index](auto& document) { document.settings.defaultStyle = styleAt(index); });
    });
    layout->addLayout(labelled("Standard", defaultStyle_, this));
    manualStyle_ = stylePicker(this, true);
    manualStyle_->setObjectName("manualStyle");
    connect(manualStyle_, &QComboBox::activated, this, [this](int index) {
        model_.document.modify([index](auto& document) {
            // Index 0 is the automatic entry and clears the manual style. Index 1 is the first
            // style, styleAt(0), hence the subtraction.
            document.settings.manualStyle = index == 0 ? std::nullopt : std::optional(styleAt(index - 1));
        });
    });
    layout->addLayout(labelled("Manuelle Auswahl", manualStyle_, this));
    layout->addWidget(secondaryText(
        "Eine manuelle Auswahl hat Vorrang. E-Mail fügt lesbare Absätze hinzu, Chat bleibt knapp. Namen, Zahlen und "
        "Bedeutung sollen erhalten bleiben.",
        13, this));
    layout->addWidget(divider(this));

    auto* perApp = new QLabel("Stil pro App", this);
    perApp->setFont(systemFont(16, QFont::DemiBold));
    perApp->setWordWrap(true);
    layout->addWidget(perApp);
    auto* rows = new QWidget(this);
    // The app rows get a container of their own, so update() can clear this layout without
    // touching the rest of the page.
    appRows_ = new QVBoxLayout(rows);
    appRows_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rows);
    pickApp_ = new QPushButton(this);
    pickApp_->setObjectName("pickApp");
    connect(pickApp_, &QPushButton::clicked, this, [this] {
        // A cancelled choice returns none and leaves the app picked before in place.
        if (const auto chosen = chooseApp_(section_.appChoices(), section_.appBundle)) section_.appBundle = *chosen;
        update();
    });
    layout->addWidget(pickApp_, 0, Qt::AlignLeft);
    layout->addLayout(makeAssignRow());
    layout->addWidget(divider(this));

    endpoint_ = new QLineEdit(this);
    endpoint_->setObjectName("endpoint");
    nameByTitle(*endpoint_, "OpenAI-kompatible Adresse");
    endpoint_->setAccessibleName("OpenAI-kompatible Adresse");
    // `textEdited` is not sent for setText(), so filling the field in update() does not count as
    // an edit of the endpoint.
    connect(endpoint_, &QLineEdit::textEdited, this,
            [this](const QString& text) { section_.editEndpoint(text.toStdString()); });
    layout->addWidget(endpoint_);
    cloud_ = new QCheckBox("Cloud nur für Textoptimierung aktivieren", this);
    // The click has already toggled the box. update() then sets it from the document, so it shows
    // the stored state even where the section did not take the change over.
    connect(cloud_, &QCheckBox::clicked, this, [this](bool on) {
        section_.setCloudEnabled(on);
        update();
    });
    layout->addWidget(cloud_);
    cloudText_ = secondaryText("", 12, this);
    cloudText_->setObjectName("cloudText");
    layout->addWidget(cloudText_);

    layout->addWidget(makeCloudFields());
    // Held at the top by what is below it: aligned by the layout, its wrapped texts would have the
    // height of their widest lines.
    layout->addStretch();

    // Comes after all widgets are made: update() uses the member pointers, including those set in
    // makeAssignRow() and makeCloudFields(), and they have no value before that.
    redrawOnChange(model_.document, this);
    update();
}

// Groups the fields that make sense only with the cloud switched on, so update() can show or hide
// them through one widget. It also sets cloudModel_, key_ and saveKey_, which update() needs.
QWidget* TextStylesView::makeCloudFields() {
    cloudFields_ = new QWidget(this);
    auto* fields = new QVBoxLayout(cloudFields_);
    fields->setContentsMargins(0, 0, 0, 0);
    cloudModel_ = new QLineEdit(cloudFields_);
    nameByTitle(*cloudModel_, "Modellname");
    connect(cloudModel_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The model name is stored with each edit and has no save button, unlike the key below.
        model_.document.modify([&](auto& document) { document.settings.cloudModel = text.toStdString(); });
    });
    key_ = new QLineEdit(cloudFields_);
    key_->setObjectName("key");
    key_->setEchoMode(QLineEdit::Password);
    nameByTitle(*key_, "Eigener API-Schlüssel");
    connect(key_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The typed key is held in the section until the save button is pressed; it is not written
        // to the document here. The button is switched directly, as nothing else on the page
        // depends on this text.
        section_.key = text.toStdString();
        saveKey_->setEnabled(!section_.key.empty());
    });
    saveKey_ = new QPushButton("Im Schlüsselbund speichern", cloudFields_);
    saveKey_->setObjectName("saveKey");
    connect(saveKey_, &QPushButton::clicked, this, [this] {
        section_.saveKey();
        // Brings the field and the save button in line with whatever key the section holds after
        // saving.
        update();
    });
    auto* removeKey = new QPushButton("API-Schlüssel entfernen", cloudFields_);
    connect(removeKey, &QPushButton::clicked, this, [this] {
        section_.removeKey();
        update();
    });
    fields->addWidget(cloudModel_);
    fields->addWidget(key_);
    auto* keyButtons = new FoldingRow;
    keyButtons->addWidget(saveKey_);
    keyButtons->addWidget(removeKey);
    keyButtons->addStretch();
    fields->addLayout(keyButtons);
    fields->addWidget(secondaryText("Der Schlüssel wird nicht exportiert.", 12, cloudFields_));
    return cloudFields_;
}

QLayout* TextStylesView::makeAssignRow() {
    auto* assignRow = new FoldingRow;
    appStyle_ = stylePicker(this, false);
    // Only remembers the style for the next assignment; the document is left alone until
    // "Zuordnen" is pressed.
    connect(appStyle_, &QComboBox::activated, this, [this](int index) { section_.appStyle = styleAt(index); });
    assign_ = new QPushButton("Zuordnen", this);
    assign_->setObjectName("assign");
    connect(assign_, &QPushButton::clicked, this, [this] {
        // Uses the app and the style gathered in the section. update() then redraws the rows, the
        // app button and whether another assignment is possible.
        section_.assign();
        update();
    });
    assignRow->addLayout(labelled("Stil", appStyle_, this));
    assignRow->addWidget(assign_);
    return assignRow;
}

// Copies the current state into the widgets and can be called at any time after construction. It
// hides QWidget::update(), which is not virtual: a call through a QWidget pointer merely repaints.
void TextStylesView::update() {
    const core::Settings& settings = model_.document->settings;
    defaultStyle_->setCurrentIndex(indexOf(settings.defaultStyle));
    // The automatic entry comes first, so a style at position 1 is shown at index 2; choosing
    // index 2 leads back to styleAt(1).
    manualStyle_->setCurrentIndex(settings.manualStyle ? indexOf(*settings.manualStyle) + 1 : 0);

    // Rows made anew are new objects to a screen reader, who hears of each: only a change makes them.
    if (auto rows = section_.appRows(); rows != shownAppRows_) {
        // Stored before the widgets are built, because the loop below runs over this copy and the
        // next call compares against it. A changed style rebuilds the rows as well as an added or
        // removed app.
        shownAppRows_ = std::move(rows);
        clearLayout(*appRows_);
        for (const auto& [id, style] : shownAppRows_) {
            auto* row = new QWidget(appRows_->parentWidget());
            row->setObjectName("appRow");
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto* name = new ElidedLabel(1, row);
            name->setFullText(qt(section_.appName(id)));
            line->addWidget(name, 1);
            line->addWidget(new QLabel(qt(style), row));
            auto* remove = new QToolButton(row);
            remove->setAutoRaise(true);
            showSymbol(*remove, "minus.circle", secondaryColour(*this), 14);
            remove->setAccessibleName("App-Zuordnung entfernen");
            // The id is copied into the handler, since shownAppRows_ is replaced at the next
            // change and a reference into it would dangle.
            connect(remove, &QToolButton::clicked, this, [this, id = id] { section_.removeApp(id); });
            line->addWidget(remove);
            appRows_->addWidget(row);
            // A child added to a parent that is already visible starts out hidden, so rows made by
            // a later update are shown explicitly.
            row->show();
        }
    }
    pickApp_->setText(section_.appBundle.empty() ? "App auswählen …" : qt(section_.appName(section_.appBundle)));
    appStyle_->setCurrentIndex(indexOf(section_.appStyle));
    assign_->setEnabled(section_.canAssign());

    // Set only on a difference, because setText() moves the cursor to the end and clears the undo
    // history, which would disturb someone typing.
    if (endpoint_->text().toStdString() != section_.endpoint) endpoint_->setText(qt(section_.endpoint));
    cloud_->setChecked(settings.cloudEnabled);
    // Names the address stored in the document, while the field above shows the section's copy.
    cloudText_->setText(qt("Bei Aktivierung wird ausschließlich dein transkribierter Text mit bis zu zwei vorherigen "
                           "Sätzen und passenden Wörterbucheinträgen an " +
                           settings.cloudEndpoint +
                           " gesendet. Eine Änderung der Adresse schaltet Cloud aus. Audio bleibt lokal. Bei Fehlern "
                           "bleibt der Originaltext verfügbar."));
    cloudFields_->setVisible(settings.cloudEnabled);
    if (cloudModel_->text().toStdString() != settings.cloudModel) cloudModel_->setText(qt(settings.cloudModel));
    // The same guard as for the endpoint. If the section no longer holds a key, the field is
    // emptied and the save button is disabled.
    if (key_->text().toStdString() != section_.key) key_->setText(qt(section_.key));
    saveKey_->setEnabled(!section_.key.empty());
}

}  // namespace parlanto::app
