/*
 * Loads the preferences first and then opens the log outputs, because the preferences decide which
 * outputs are wanted. If loading fails, the error code is returned before the log is opened.
 */
#include "main/mainmgr.h"
#include "frame/cqtconfigmgr.h"
#include "frame/cqtlog.h"
#include "frame/winconsolelog.h"

#include <QDir>
#include <QStandardPaths>

const char kAppName[] = "Zaduzevov Ozirudo";

namespace {
const char kInitialized[] = "Main Manager initialized...";
const char kVersionLine[] = "Client version : %s, client build %s";
} // namespace

QString mainMgr::logFolder()
{
    const QStringList temps = QStandardPaths::standardLocations(QStandardPaths::TempLocation);
    if (temps.isEmpty())
        return QString();
    return QDir::toNativeSeparators(temps.first()) + QDir::separator();
}

int mainMgr::init()
{
    CQTConfigMgr& store = CQTConfigMgr::instance();
    const int code = store.init();
    if (!CQTLog::succeeded(code)) {
        CQT_LOG->fireErrorBackTrace(__FILE__, __LINE__, "", -2);
        return code;
    }
    const QString folder = logFolder();
    // Without a temporary folder the console is not opened either, yet init() still returns 0.
    if (!folder.isEmpty()) {
        int console = 0;
        int file = 0;
        {
            // The switches are copied inside this block so that the store's mutex is already
            // released when open() creates the console and file.
            QMutexLocker lock(store.mutex());
            console = store.prefs().logConsole;
            file = store.prefs().logFile;
        }
        WinConsoleLog::instance().open(folder, QString::fromLatin1(kAppName), console != 0, file != 0);
    }
    LOG_INFO(kInitialized);
    LOG_WARNING(kVersionLine, ZO_VERSION, ZO_BUILD);
    return 0;
}
