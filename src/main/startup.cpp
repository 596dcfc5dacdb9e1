/*
 * Handles the command-line switch that turns autorun off for one drive: a caller looks the
 * argument up by index, and the one-shot run cuts the drive out of it.
 */
#include "main/startup.h"
#include "main/mainmgr.h"
#include "winusbhandler/winusbhandler.h"

const char kInstanceMutexName[] = "KVLCPYPASTEAPP-088FA840-B10D-11D3-BC36-006067709555";
const char kDisableAutorunOption[] = "-disableAutorunDrive";

int findDisableAutorunArgument(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i).contains(QLatin1String(kDisableAutorunOption), Qt::CaseSensitive))
            return i;
    }
    return -1;
}

QString driveOfDisableAutorunArgument(const QString& argument)
{
    // "-disableAutorunDrive=E:" gives "E:"; an argument without "=" gives an empty text.
    return argument.section(QLatin1Char('='), 1, 1);
}

int runDisableAutorunOneShot(const QString& argument)
{
    // The main manager is started before the USB handler is called.
    mainMgr::init();
    const QString drive = driveOfDisableAutorunArgument(argument);
    WinUSBHandler::disableAutorunForDrive(drive);
    return 0;
}
