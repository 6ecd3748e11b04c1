#pragma once

#include <QString>
#include <QWidget>

namespace parlanto::app {

// A message for assistive technology from a window that must not take the focus: an invisible
// notification whose text a screen reader speaks each time it appears. Announcing hides and shows
// it again with the new text; an empty text only withdraws the last one.
class Announcement : public QWidget {
    Q_OBJECT

public:
    explicit Announcement(QWidget* parent);

    void announce(const QString& text);
    const QString& text() const { return text_; }

private:
    QString text_;
};

}  // namespace parlanto::app
