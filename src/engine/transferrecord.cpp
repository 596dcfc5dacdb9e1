/*
 * Works out the paths of the transfer record and its older file, without creating either.
 */
#include "engine/transferrecord.h"

#include <QDir>

namespace {
const char kRecordSubPath[] = "/Norvale/Zaduzevov Ozirudo/transfers.jsonl";
const char kDefaultDataHome[] = "/.local/share";
const char kOlderSuffix[] = ".1";
} // namespace

QString TransferRecord::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an unset one, as the XDG specification requires.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1String(kDefaultDataHome);
    return QDir::cleanPath(base) + QLatin1String(kRecordSubPath);
}

QString TransferRecord::olderPath(const QString& path)
{
    return path + QLatin1String(kOlderSuffix);
}
