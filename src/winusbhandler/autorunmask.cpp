/*
 * Converts between drive letters, bit numbers and the stored mask, without reading or writing any
 * settings itself.
 */
#include "winusbhandler/autorunmask.h"

int autorunDriveBit(const QString& drive)
{
    if (drive.isEmpty())
        return -1;
    const QChar letter = drive.at(0).toUpper();
    if (letter < QLatin1Char('A') || letter > QLatin1Char('Z'))
        return -1;
    // "e:\" gives 4.
    return letter.unicode() - QLatin1Char('A').unicode();
}

quint32 autorunMaskFromValue(const QVariant& value)
{
    if (!value.isValid())
        return 0;
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    // A REG_DWORD read back may come as a signed or an unsigned 32-bit number.
    if (!ok || number < -2147483648LL || number > 4294967295LL)
        return 0;
    // A negative number wraps to the same bits: -1 and 4294967295 both become 0xFFFFFFFF.
    return static_cast<quint32>(number);
}

QString autorunDisabledLetters(quint32 mask)
{
    QString letters;
    // Bits 26 to 31 have no letter and are left out.
    for (int n = 0; n < 26; ++n) {
        if (mask & (1u << n))
            letters.append(QChar(QLatin1Char('A').unicode() + n));
    }
    return letters;
}
