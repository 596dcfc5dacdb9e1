// The parts of durability that are the same on every system.
#include "platform/durability.h"

#include <QRegularExpression>

namespace Durability {

bool fileSystemFlushReportsErrors(const QString& kernelRelease)
{
    static const QRegularExpression version(QStringLiteral("^(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch m = version.match(kernelRelease);
    if (!m.hasMatch())
        return false;
    const int major = m.captured(1).toInt();
    const int minor = m.captured(2).toInt();
    // syncfs reports write-back errors since Linux 5.8.
    return major > 5 || (major == 5 && minor >= 8);
}

} // namespace Durability
