// A hidden top-level window, made as the tray program makes its trigger
// window, is found by its title and asked to close from outside: the
// request arrives as a close event.
#include "platform/platform.h"
#include "testsupport/skipprogram.h"

#include <QApplication>
#include <QUuid>
#include <QWidget>
#include <QtTest>

namespace {
class CloseCounter : public QObject {
public:
    int closes = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            ++closes;
        return false;
    }
};
} // namespace

class TestWinWindow : public QObject {
    Q_OBJECT
private slots:
    void hiddenWindowClosedByTitle();
};

void TestWinWindow::hiddenWindowClosedByTitle()
{
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        ZO_SKIP_PROGRAM(QStringLiteral("needs the windows platform (a native window)"));
    const QString title = QStringLiteral("ZO_TEST_TRIGGER_") + QUuid::createUuid().toString(QUuid::Id128);
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    window.resize(1, 1);
    window.setWindowTitle(title);
    CloseCounter counter;
    window.installEventFilter(&counter);
    window.show();
    window.hide();
    QVERIFY(Platform::closeWindowByTitle(title));
    QTRY_COMPARE_WITH_TIMEOUT(counter.closes, 1, 10000);
    QVERIFY(!Platform::closeWindowByTitle(title + QStringLiteral("-other")));
}

ZO_TEST_MAIN(TestWinWindow)
#include "tst_winwindow.moc"
