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

void QtMainLoop::post(std::function<void()> job) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), platform::concurrency::HandedOff(std::move(job)),
                              Qt::QueuedConnection);
}

bool QtMainLoop::isMainThread() const {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

std::shared_ptr<MainTimer> QtMainLoop::schedule(double seconds, bool repeats, std::function<void()> job) {
    return std::make_shared<QtTimer>(seconds, repeats, std::move(job));
}

void QtMainLoop::runInBackground(std::function<void()> job) {
    pool_.start(platform::concurrency::HandedOff([this, job = std::move(job)]() mutable {
        job();
        // Whoever waits for the pool sees what the job did, its captures' destruction included.
        job = nullptr;
        platform::concurrency::handOff(&pool_);
    }));
}

}  // namespace parlanto::app
