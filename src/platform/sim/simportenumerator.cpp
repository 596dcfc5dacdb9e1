// The simulated "Ports" class: a folder whose entries COM<n> stand for the
// ports (see PortEnumerator::createSimulated).
#include "platform/portenumerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

// A description or path file is a few bytes; anything larger is not ours.
constexpr qint64 kMaxSideFileSize = 4096;

QString readSmallFile(const QString& path)
{
    QFile f(path);
    if (f.size() > kMaxSideFileSize || !f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).trimmed();
}

class SimPortEnumerator : public PortEnumerator {
public:
    explicit SimPortEnumerator(QString dir) : m_dir(std::move(dir)) {}

    bool enumerate(QVector<Port>* ports) override
    {
        ports->clear();
        QDir dir(m_dir);
        if (!dir.exists())
            return true; // an empty class: no port attached
        const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& fi : entries) {
            const int n = portNumberFromName(fi.fileName());
            if (n <= 0 || !fi.fileName().startsWith(QLatin1String("COM")))
                continue;
            QString target;
            if (fi.isSymLink())
                target = fi.symLinkTarget();
            else if (fi.isFile())
                target = readSmallFile(fi.filePath());
            // Only present devices: a link whose tty is gone is not a port.
            // A Windows device name ("\\.\COM5") is taken as it is.
            const bool deviceName = target.startsWith(QLatin1String("\\\\.\\"));
            if (target.isEmpty() || (!deviceName && !QFileInfo::exists(target)))
                continue;
            Port p;
            p.number = n;
            p.devicePath = target;
            p.description = readSmallFile(fi.filePath() + QLatin1String(".desc"));
            usbIdsFromText(readSmallFile(fi.filePath() + QLatin1String(".usb")), &p.vendorId, &p.productId);
            ports->append(p);
        }
        std::sort(ports->begin(), ports->end(), [](const Port& a, const Port& b) { return a.number < b.number; });
        return true;
    }

private:
    QString m_dir;
};

} // namespace

std::unique_ptr<PortEnumerator> PortEnumerator::createSimulated(const QString& dir)
{
    return std::make_unique<SimPortEnumerator>(dir);
}
