/*
 * Builds the sheet for one dictation once, in the constructor, and refills its changing part on
 * demand. Titles, warning, delivery line and trash button are set from the entry as it was at
 * opening; text, copy button and size are written by update(), which runs at the end of
 * construction and from showOriginal(). The entry is the dialog's own constant copy, while the
 * model and its history services are borrowed and must outlive the dialog.
 */
#include "Parlanto/HistoryViews/Widgets/HistoryDetail.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/HistoryDetailContent.hpp"
#include "Parlanto/HistoryViews/HistoryRowContent.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Shell/AccessibleRole.hpp"

namespace parlanto::app {

namespace {

constexpr int sheetWidth = 570;
// The text's width inside the sheet: 570 less the layout's margins of 24 on either side gives 522.
// update() wraps the text at this width to measure it, so sheet width, margins and this value must
// change together.
constexpr int textWidth = 522;

}  // namespace

HistoryDetail::HistoryDetail(AppModel& model, core::HistoryEntry entry, QWidget* parent)
    : QDialog(parent), model_(model), entry_(std::move(entry)) {
    HistoryServices& services = *model_.historyServices;
    // Taken with the original off, which matches original_ at the start. The parts built from it
    // here are not rebuilt when the version changes.
    const HistoryDetailContent content =
        HistoryDetailContent::of(entry_, false, model_.historyCopyID.get(), services.now(), services.calendar());
    setWindowTitle(qt(content.name));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    auto* title = new QLabel(qt(content.title), this);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName("title");
    title->setFont(systemFont(20, QFont::DemiBold));
    auto* subtitle = new QLabel(qt(content.subtitle), this);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setObjectName("subtitle");
    subtitle->setFont(systemFont(12));
    paint(*subtitle, secondaryColour(*this));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles);
    header->addStretch();
    auto* close = windowCloseButton("Diktat schließen", "close", this);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    if (content.offersOriginal) {
        auto* versions = new QWidget(this);
        versions->setObjectName("versions");
        versions->setAccessibleName("Textfassung");
        versions->setMaximumWidth(280);
        auto* row = new QHBoxLayout(versions);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // The group is exclusive by default: checking one segment releases the other, and a click
        // on the checked one leaves it checked.
        auto* group = new QButtonGroup(versions);
        for (const auto& [label, original] : {std::pair{"Aufbereitet", false}, std::pair{"Original", true}}) {
            auto* segment = new QPushButton(label, versions);
            segment->setCheckable(true);
            segment->setChecked(!original);
            // One of a segmented choice: read as a radio button.
            setAccessibleRole(*segment, QAccessible::RadioButton);
            group->addButton(segment);
            row->addWidget(segment);
            connect(segment, &QPushButton::clicked, this, [this, original] { showOriginal(original); });
        }
        layout->addWidget(versions);
    }
    if (content.partial) {
        auto* row = new QHBoxLayout;
        auto* icon = new QLabel(this);
        showSymbol(*icon, "exclamationmark.triangle", warningColour(), 13);
        auto* partial = new QLabel("Unvollständiger Teiltext", this);
        partial->setObjectName("partial");
        paint(*partial, warningColour());
        row->addWidget(icon);
        row->addWidget(partial, 1);
        layout->addLayout(row);
    }

    text_ = new QTextEdit(this);
    text_->setObjectName("text");
    text_->setAccessibleName("Diktierter Text");
    text_->setReadOnly(true);
    text_->setFont(systemFont(14));
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text_->setFrameShape(QFrame::NoFrame);
    // The text alone takes the stretch, so it gets the height the other rows leave and scrolls
    // when that is too little.
    layout->addWidget(text_, 1);

    auto* delivery = new QLabel(qt(content.delivery), this);
    delivery->setTextFormat(Qt::PlainText);
    delivery->setObjectName("delivery");
    delivery->setFont(systemFont(11));
    paint(*delivery, secondaryColour(*this));
    layout->addWidget(delivery);

    auto* actions = new QHBoxLayout;
    auto* trash = new QPushButton(qt(content.trashTitle), this);
    trash->setObjectName("trash");
    connect(trash, &QPushButton::clicked, this, [this] {
        model_.trashHistory(entry_);
        accept();
    });
    copy_ = new QPushButton(this);
    copy_->setObjectName("copy");
    copy_->setShortcut(QKeySequence::Copy);
    // original_ is read at the click, so the version on show at that moment is copied.
    connect(copy_, &QPushButton::clicked, this, [this] { model_.copyHistory(entry_, original_); });
    actions->addWidget(trash);
    actions->addStretch();
    actions->addWidget(copy_);
    layout->addLayout(actions);

    redrawOnChange(model_.historyCopyID, this);
    // text_ and copy_ must exist by now, as update() writes to both without a check. It also gives
    // the sheet its first size.
    update();
}

void HistoryDetail::showOriginal(bool original) {
    original_ = original;
    update();
}

// Computes the content anew from the entry, the version chosen and the current copy mark, then
// fits the sheet to it. It hides QWidget::update(), so a call on a HistoryDetail refills the
// widgets instead of merely scheduling a repaint.
void HistoryDetail::update() {
    HistoryServices& services = *model_.historyServices;
    const HistoryDetailContent content =
        HistoryDetailContent::of(entry_, original_, model_.historyCopyID.get(), services.now(), services.calendar());
    text_->setPlainText(qt(content.text));
    showSymbol(*copy_, content.copySymbol, palette().color(QPalette::ButtonText), 13);
    copy_->setText(qt(content.copyTitle));
    // The font must be the one given to text_, or the height measured would not fit the lines
    // shown. Only the height of the result is used.
    const QRect measured = QFontMetrics(systemFont(14)).boundingRect(QRect(0, 0, textWidth, 10'000),
                                                                       Qt::AlignLeft | Qt::TextWordWrap, qt(content.text));
    setFixedSize(sheetWidth, detailHeight(measured.height(), content.offersOriginal, entry_.isComplete));
}

}  // namespace parlanto::app
