/*
 * Turns a report that autorun is on into a balloon request, then a question, then an elevated run
 * of this program. Clicks reach ask() through two gates: m_active for tray balloons, which carry
 * no identity, and m_shown for the desktop action. Only "Yes" with at least one device path leads
 * to switchAutorunOff().
 */
#include "ui/autorunwarning.h"
#include "platform/shell.h"
#include "winusbhandler/winusbhandler.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

namespace {
const int kAskDelayMs = 50;

const char kMsgAutorun[] = "Autorun Window is enabled. Click on this message to change autorun behavior";
const char kAutorunQuestion[] = "Autorun is enabled for the virtual drive";
const char kAutorunInfo[] =
    "If autorun is enabled, a notification window may disrupt the user experience. Do you want to disable "
    "autorun for virtual device now ?";
const char kAutorunParameter[] = "-disableAutorunDrive=%1";
} // namespace

void switchAutorunOff(const QString& drive)
{
    Shell::create()->runElevated(QCoreApplication::applicationFilePath(),
                                 {QString::fromLatin1(kAutorunParameter).arg(drive)});
}

AutorunWarning::AutorunWarning(int timeoutMs, QObject* parent) : QObject(parent), m_balloonTimeoutMs(timeoutMs) {}

void AutorunWarning::onAutorunNotPatched()
{
    if (m_shown)
        return;
    m_shown = true;
    // Both flags are set before the emit, so a directly connected slot already finds the warning
    // active.
    m_active = true;
    emit balloonRequested(QString::fromLatin1(kMsgAutorun), QSystemTrayIcon::Critical);
    QTimer::singleShot(m_balloonTimeoutMs, this, &AutorunWarning::onBalloonClosed);
}

void AutorunWarning::onBalloonClosed()
{
    m_active = false;
}

void AutorunWarning::onBalloonClicked()
{
    // The short timer lets the click handler return before ask() opens its modal box.
    if (m_active)
        QTimer::singleShot(kAskDelayMs, this, &AutorunWarning::ask);
}

void AutorunWarning::onActionChosen()
{
    // Tests m_shown instead of m_active: the action belongs to this warning alone, so it still
    // counts after the balloon's time has run out.
    if (m_shown)
        QTimer::singleShot(kAskDelayMs, this, &AutorunWarning::ask);
}

void AutorunWarning::ask()
{
    QMessageBox box(QMessageBox::NoIcon, QString(), QString::fromLatin1(kAutorunQuestion),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.setInformativeText(QString::fromLatin1(kAutorunInfo));
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes)
        return;
    QStringList paths;
    WinUSBHandler::instance()->getDevicePaths(&paths);
    if (!paths.isEmpty())
        switchAutorunOff(paths.first());
}
