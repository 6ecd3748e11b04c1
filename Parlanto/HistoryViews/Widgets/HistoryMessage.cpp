/*
 * Shows what stands above the history's rows or in their place: a line for a failure or for
 * recording switched off, and a placeholder for an empty list. For failures two paths meet:
 * update() redraws the line from the model, while the observers of the two error values lead to
 * tell(). That waits for the next turn of the event loop, so the line can be redrawn first, and
 * then announces the text found in it.
 */
#include "Parlanto/HistoryViews/Widgets/HistoryMessage.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Parlanto/HistoryViews/HistoryListContent.hpp"
#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Shell/Announcement.hpp"

namespace parlanto::app {

HistoryMessage::HistoryMessage(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      icon_(new QLabel(this)),
      text_(new QLabel(this)),
      close_(windowCloseButton("Speicherhinweis schließen", "close", this)),
      change_(new QPushButton("Ändern", this)),
      told_(new Announcement(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QLabel* label : {icon_, text_}) {
        label->setFont(systemFont(12));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    text_->setObjectName("message");
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::PlainText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Clears the save error in the model only; the line itself changes when update() runs next.
    connect(close_, &QToolButton::clicked, this, [this] { model_.historySaveError.set(std::nullopt); });
    change_->setFont(systemFont(12));
    connect(change_, &QPushButton::clicked, this, [this] { navigate(model_, SettingsSection::privacy); });
    // Aligned one by one, not as a layout: a layout aligned to the top would hold the row to the height
    // the text asks for, not to that of its lines at its width.
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
    layout->addWidget(close_, 0, Qt::AlignTop);
    layout->addWidget(change_, 0, Qt::AlignTop);
    // Only an error being set is told; one being cleared leads to no announcement.
    const auto tellFailure = [this](const std::optional<std::string>& failure) {
        if (failure) tell();
    };
    new SubscriptionKeeper(model_.historyError.observe(tellFailure), *this);
    new SubscriptionKeeper(model_.historySaveError.observe(tellFailure), *this);
    update();
}

void HistoryMessage::update() {
    const HistoryMessageContent content = HistoryMessageContent::of(model_);
    setVisible(content.kind != HistoryMessageContent::Kind::none);
    const bool failure = content.kind == HistoryMessageContent::Kind::failure;
    const QColor colour = failure ? warningColour() : secondaryColour(*this);
    showSymbol(*icon_, content.symbol, colour, 12);
    text_->setText(qt(content.text));
    paint(*text_, colour);
    close_->setVisible(content.closable);
    change_->setVisible(content.kind == HistoryMessageContent::Kind::switchedOff);
    // Emptied once no failure shows, so that an old text does not linger in the announcement.
    if (!failure) told_->announce({});
}

// Several errors set in one turn lead to a single telling: telling_ stays true until the timer has
// run.
void HistoryMessage::tell() {
    if (telling_) return;
    telling_ = true;
    // With this as its context, the timer's call is dropped if the widget is destroyed first.
    // Visibility and kind are checked at that later moment, since the failure may be cleared or
    // the view hidden meanwhile.
    QTimer::singleShot(0, this, [this] {
        telling_ = false;
        if (isVisible() && HistoryMessageContent::of(model_).kind == HistoryMessageContent::Kind::failure) {
            told_->announce(text_->text());
        }
    });
}

EmptyHistory::EmptyHistory(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      icon_(new QLabel(this)),
      title_(new QLabel(this)),
      text_(new QLabel(this)),
      button_(new QPushButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 24, 0, 24);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title_->setObjectName("title");
    title_->setFont(systemFont(17, QFont::DemiBold));
    text_->setObjectName("text");
    text_->setWordWrap(true);
    paint(*text_, secondaryColour(*this));
    connect(button_, &QPushButton::clicked, this, [this] { navigate(model_, SettingsSection::dictation); });
    layout->addWidget(icon_);
    layout->addWidget(title_);
    layout->addWidget(text_);
    layout->addWidget(button_, 0, Qt::AlignLeft);
    // Symbol, title and text are blank until setFiltered() has run, so the unfiltered case is
    // filled in here.
    setFiltered(false);
}

void EmptyHistory::setFiltered(bool filtered) {
    const EmptyHistoryContent content = EmptyHistoryContent::of(filtered);
    showSymbol(*icon_, content.symbol, secondaryColour(*this), 28);
    title_->setText(qt(content.title));
    text_->setText(qt(content.text));
    // The optional decides whether the button shows; value_or keeps the next line from reading a
    // missing value.
    button_->setVisible(content.button.has_value());
    button_->setText(qt(content.button.value_or("")));
}

}  // namespace parlanto::app
