/*
 * Chooses the simulated or the system bus, builds interface path strings, and gives a default file
 * size query that a bus can override.
 */
#include "platform/usbbus.h"
#include "platform/platform.h"

#include <QFileInfo>

const char UsbBus::kUsbDeviceClass[] = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const char UsbBus::kDiskClass[] = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

std::unique_ptr<UsbBus> UsbBus::create()
{
    const QString simDir = Platform::environment().usbSimDir;
    if (!simDir.isEmpty())
        return createSimulated(simDir);
    return createSystem();
}

QString UsbBus::usbInterfacePath(const QString& vid, const QString& pid, const QString& instance)
{
    // Only the identifiers are lower-cased; the instance keeps its case.
    return QStringLiteral("\\\\?\\usb#vid_%1&pid_%2#%3#%4")
        .arg(vid.toLower(), pid.toLower(), instance, QLatin1String(kUsbDeviceClass));
}

QString UsbBus::diskInterfacePath(const QString& diskInstanceId)
{
    QString id = diskInstanceId.toLower();
    id.replace(QLatin1Char('\\'), QLatin1Char('#'));
    return QStringLiteral("\\\\?\\") + id + QLatin1Char('#') + QLatin1String(kDiskClass);
}

qint64 UsbBus::fileSize(const QString& rootPath, const QString& name)
{
    // Joined without a separator, so rootPath must end in one.
    const QFileInfo file(rootPath + name);
    // An empty file gives 0, a directory -1.
    return file.isFile() ? file.size() : -1;
}
