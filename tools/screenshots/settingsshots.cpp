// Saves each page of the settings dialog as PNG, with the advanced pages
// shown, for review.
//   zo-settings-shots <output folder>
// Runs with the program's environment (configuration, simulated bus and
// ports): the USB watcher searches the bus and the serial handler runs one
// detection, so that the lists, the status texts and the log hold something.
#include "comhandler/comhandler.h"
#include "frame/cqtconfigmgr.h"
#include "ui/resources.h"
#include "ui/varuzozsettingsdlg.h"
#include "winusbhandler/winusbhandler.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGroupBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

namespace {

// Lets the event loop run for a while (layout, repaint, queued signals).
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Ticks a checkable group the way the user does, by a click on its title's
// check box, so that the dialog reacts as it would to the user.
void clickGroupCheckBox(QGroupBox* group)
{
    QStyleOptionGroupBox opt;
    opt.initFrom(group);
    opt.subControls = QStyle::SC_GroupBoxCheckBox;
    opt.text = group->title();
    const QPoint at =
        group->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxCheckBox, group).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent ev(type, at, group->mapToGlobal(at), Qt::LeftButton,
                       type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(group, &ev);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zo-settings-shots <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    CQTConfigMgr::instance().init();
    initZoResources();

    WinUSBHandler watcher;
    watcher.startDetection();
    COMHandler serial;

    VaruZozSettingsDlg dlg;
    dlg.show();
    auto* advanced = dlg.findChild<QPushButton*>(QStringLiteral("buttonShowAdvanced"));
    auto* tabs = dlg.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    if (!advanced || !tabs)
        return 1;
    advanced->click();
    serial.openPort(); // fills the COM settings log and the port list
    settle(300);

    static const char* const names[] = {"general", "usb", "com", "copy", "paste", "about"};
    if (tabs->count() != 6)
        return 1;
    bool ok = true;
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        settle(100);
        // The serial medium's page as it looks once the user ticks it.
        auto* comGroup = dlg.findChild<QGroupBox*>(QStringLiteral("groupBoxCOM"));
        if (comGroup && tabs->currentWidget()->isAncestorOf(comGroup) && !comGroup->isChecked()) {
            clickGroupCheckBox(comGroup);
            settle(100);
        }
        const QString file = QStringLiteral("%1/settings-%2-%3.png").arg(out).arg(i + 1).arg(QLatin1String(names[i]));
        ok &= dlg.grab().save(file, "PNG");
        std::printf("  %s\n", qPrintable(QFileInfo(file).fileName()));
    }
    serial.closePort();
    return ok ? 0 : 1;
}
