#pragma once

#include <QString>
#include <QWidget>

namespace parlanto::app {

// A message for assistive technology from a window that must not take the focus: an invisible
// notification whose text a screen reader speaks each time it appears. Announcing hides and shows
// it again with the new text; an empty text only withdraws the last one. A message is told once:
// hidden with its window or page, it is withdrawn, so that showing them again does not repeat it.
class Announcement : public QWidget {
    Q_OBJECT

public:
    explicit Announcement(QWidget* parent);

    void announce(const QString& text);
    const QString& text() const { return text_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QString text_;
};

}  // namespace parlanto::app
