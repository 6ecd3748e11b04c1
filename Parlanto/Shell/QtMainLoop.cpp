#include "Parlanto/Shell/QtMainLoop.hpp"

#include <cmath>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "platform/Concurrency/HandOff.hpp"

namespace parlanto::app {

namespace {

// The model may drop a timer from inside its own callback: the QTimer goes with the next turn of
// the event loop, not while it emits.
class QtTimer : public MainTimer {
public:
    QtTimer(double seconds, bool repeats, std::function<void()> job) : timer_(new QTimer) {
        timer_->setSingleShot(!repeats);
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setInterval(static_cast<int>(std::lround(seconds * 1000)));
        QObject::connect(timer_, &QTimer::timeout, std::move(job));
        timer_->start();
    }
    ~QtTimer() override {
        timer_->stop();
        timer_->deleteLater();
    }

    void invalidate() override { timer_->stop(); }

private:
    QTimer* timer_;
};

}  // namespace

QtMainLoop::~QtMainLoop() { waitForBackground(); }

void QtMainLoop::waitForBackground() {
    while (!pool_.waitForDone(5)) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    platform::concurrency::takeOver(&pool_);
}

// Qt's queue and pool hand the job over in code the thread sanitizer does not see: the job's own
// state carries the hand-off.
void QtMainLoop::post(std::function<void()> job) {
    auto posted = std::make_shared<std::function<void()>>(std::move(job));
    platform::concurrency::handOff(posted.get());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [posted] {
            platform::concurrency::takeOver(posted.get());
            (*posted)();
        },
        Qt::QueuedConnection);
}

bool QtMainLoop::isMainThread() const {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

std::shared_ptr<MainTimer> QtMainLoop::schedule(double seconds, bool repeats, std::function<void()> job) {
    return std::make_shared<QtTimer>(seconds, repeats, std::move(job));
}

void QtMainLoop::runInBackground(std::function<void()> job) {
    auto started = std::make_shared<std::function<void()>>(std::move(job));
    platform::concurrency::handOff(started.get());
    pool_.start([this, started] {
        platform::concurrency::takeOver(started.get());
        (*started)();
        // Whoever waits for the pool sees what the job did.
        platform::concurrency::handOff(&pool_);
    });
}

}  // namespace parlanto::app
