#include "Parlanto/Pill/PillWindow.hpp"
#include "Parlanto/Shell/AccessibleRole.hpp"
#include "Parlanto/Shell/Follow.hpp"

#include <QApplication>
#include <QCursor>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

namespace parlanto::app {

namespace {

ScreenArea area(const QScreen& screen) { return {screen.geometry(), screen.availableGeometry()}; }

// The capsule as a window shape: a desktop without a compositor draws no transparency, so the
// window itself must have the capsule's outline, or a dark rectangle stands around it.
QRegion capsuleShape(const QRect& capsule) {
    QPainterPath path;
    path.addRoundedRect(QRectF(capsule), capsule.height() / 2.0, capsule.height() / 2.0);
    return QRegion(path.toFillPolygon().toPolygon());
}

}  // namespace

std::optional<QPoint> pillOrigin(const std::vector<ScreenArea>& screens, const std::optional<ScreenArea>& primary,
                                 QPoint pointer, QSize size) {
    auto chosen = primary;
    for (const auto& screen : screens) {
        if (screen.frame.contains(pointer)) {
            chosen = screen;
            break;
        }
    }
    if (!chosen) return std::nullopt;
    const auto& visible = chosen->visible;
    return QPoint(visible.x() + (visible.width() - size.width()) / 2,
                  visible.y() + visible.height() - 14 - size.height());
}

PillWindow::PillWindow(AppModel& model, SessionActions& session)
    : model_(model), session_(session), panel_(std::make_unique<QWidget>()) {
    // A frameless panel the window manager leaves alone: on every desktop, above normal windows,
    // never focused, shown without activating the application.
    panel_->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint);
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    panel_->setAttribute(Qt::WA_TranslucentBackground);
    panel_->setWindowTitle("Korimo Direz Pill");
    panel_->setFocusPolicy(Qt::NoFocus);
    panel_->setFixedSize(144, 44);
    setAccessibleRole(*panel_, QAccessible::Window);
    view_ = new PillView(
        PillActions{
            .stop = [this] { session_.stop(); },
            .cancel = [this] { model_.cancel(); },
            .useOriginal = [this] { session_.useOriginal(); },
            .openFromPill = [this] { session_.openFromPill(); },
        },
        !QApplication::isEffectEnabled(Qt::UI_General), panel_.get());
    follow(model_.state, *panel_, [this](const auto&) { refresh(); });
    follow(model_.status, *panel_, [this](const auto&) { refresh(); });
    follow(model_.level, *panel_, [this](const auto&) { refresh(); });
    follow(model_.elapsed, *panel_, [this](const auto&) { refresh(); });
    follow(model_.captureReady, *panel_, [this](const auto&) { refresh(); });
    follow(model_.recoveryReason, *panel_, [this](const auto&) { refresh(); });
    refresh();
    position();
}

PillWindow::~PillWindow() = default;

bool PillWindow::isVisible() const { return panel_->isVisible(); }

DesktopRect PillWindow::frame() const {
    const QRect frame = panel_->frameGeometry();
    return {static_cast<double>(frame.x()), static_cast<double>(frame.y()), static_cast<double>(frame.width()),
            static_cast<double>(frame.height())};
}

std::optional<DesktopRect> PillWindow::visibleScreen() const {
    const auto* screen = QGuiApplication::screenAt(panel_->frameGeometry().center());
    if (!screen) return std::nullopt;
    const QRect visible = screen->availableGeometry();
    return DesktopRect{static_cast<double>(visible.x()), static_cast<double>(visible.y()),
                       static_cast<double>(visible.width()), static_cast<double>(visible.height())};
}

void PillWindow::show() {
    position();
    panel_->show();
    panel_->raise();
}

void PillWindow::hide() { panel_->hide(); }

void PillWindow::position() {
    std::vector<ScreenArea> screens;
    for (const auto* screen : QGuiApplication::screens()) screens.push_back(area(*screen));
    const auto* primary = QGuiApplication::primaryScreen();
    const auto origin = pillOrigin(screens, primary ? std::optional(area(*primary)) : std::nullopt, QCursor::pos(),
                                   panel_->size());
    if (origin) panel_->move(*origin);
}

// A failed recording and a text that could not be inserted leave their reason for the recovery
// window; the pill's status then only asks to check. Other errors say what happened themselves.
std::string PillWindow::problem() const {
    if (model_.state.get() != PillState::error) return "";
    const auto& status = model_.status.get();
    return status == "Aufnahme prüfen" || status == "Text verfügbar" ? model_.recoveryReason.get() : "";
}

void PillWindow::refresh() {
    view_->setContent(PillContent{
        .state = model_.state.get(),
        .status = model_.status.get(),
        .level = model_.level.get(),
        .elapsed = model_.elapsed.get(),
        .durationLabel = model_.durationLabel(),
        .actionLabel = session_.pillActionLabel(),
        .listening = model_.captureReady.get(),
        .problem = problem(),
    });
    // An error's words widen the view, and a long one heightens it: the panel follows, keeping its
    // centre and its lower edge.
    if (panel_->size() != view_->size()) {
        // Twice the centre: halves of a pixel add up over several changes.
        const int centreTwice = 2 * panel_->x() + panel_->width();
        const int bottom = panel_->y() + panel_->height();
        panel_->setFixedSize(view_->size());
        panel_->move((centreTwice - panel_->width()) / 2, bottom - panel_->height());
    }
    const auto capsule = view_->capsuleRect();
    if (capsule.isEmpty()) {
        panel_->clearMask();
    } else {
        panel_->setMask(capsuleShape(capsule.translated(view_->pos())));
    }
}

}  // namespace parlanto::app
