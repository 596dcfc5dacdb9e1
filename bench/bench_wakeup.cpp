// The reference of bench/idle.sh for the CPU of one poll: a process that
// does nothing but wake a worker thread once a second, the way the serial
// port's worker is woken (a single-shot QTimer re-armed in the thread's own
// event loop). What one of its wake-ups costs is the least a poll can cost
// on the machine; idle.sh measures both in the same run.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {
constexpr int kTickMs = 1000;

class Ticker : public QObject {
public:
    Ticker() : m_tick(new QTimer(this))
    {
        m_tick->setSingleShot(true);
        m_tick->setInterval(kTickMs);
        connect(m_tick, &QTimer::timeout, m_tick, qOverload<>(&QTimer::start));
    }
    void start() { m_tick->start(); }

private:
    QTimer* m_tick;
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QThread thread;
    auto* ticker = new Ticker;
    ticker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, ticker, &QObject::deleteLater);
    QObject::connect(&thread, &QThread::started, ticker, [ticker] { ticker->start(); });
    thread.start();
    std::printf("READY\n");
    std::fflush(stdout);
    // Runs until it is killed: the script measures it from outside.
    const int rc = app.exec();
    thread.quit();
    thread.wait();
    return rc;
}
