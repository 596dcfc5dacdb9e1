// The debug dump of the blocks a write sent or a fetch read.
#include "comhandler/serialprotocol.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

using SerialProto::kBlockSize;

void dumpChunks(const QVector<SerialBlock>& blocks, bool isWrite, const QString& appDir)
{
    const QString base = appDir.isEmpty() ? QCoreApplication::applicationDirPath() : appDir;
    // Folders are made one level at a time and "dumpbin" itself never, so
    // nothing is written unless the user made a dumpbin folder.
    QString folder = base + QStringLiteral("/dumpbin") + (isWrite ? QStringLiteral("/WRITE") : QStringLiteral("/READ"));
    QDir dir;
    if (!dir.exists(folder) && !dir.mkdir(folder))
        return;
    const QString stamp = QDateTime::currentDateTime().toString(isWrite ? QStringLiteral("'w_'yyyy-MM-dd-hh-mm-ss")
                                                                        : QStringLiteral("'r_'yyyy-MM-dd-hh-mm-ss"));
    folder += QLatin1Char('/') + stamp;
    if (!dir.exists(folder) && !dir.mkdir(folder))
        return;
    for (int i = 0; i < blocks.size(); ++i) {
        QFile f(QStringLiteral("%1/chunk_%2.bin").arg(folder).arg(i));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(blocks.at(i).bytes(), kBlockSize);
    }
}
