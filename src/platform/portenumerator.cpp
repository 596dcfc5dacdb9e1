// The parts of the port enumerator that do not depend on the system.
#include "platform/portenumerator.h"

#include <QRegularExpression>

int portNumberFromName(const QString& name)
{
    if (name.size() <= 3 || !name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return 0;
    int value = 0;
    for (int i = 3; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // Accepts ASCII digits only; other Unicode digits would break the subtraction below.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        value = value * 10 + (c.unicode() - '0');
        // Checked at each digit, so the next multiplication cannot overflow an int. 1000000 itself
        // still passes.
        if (value > 1000000)
            return 0;
    }
    return value;
}

QString PortEnumerator::resolve(const QString& portName)
{
    if (portName.startsWith(QLatin1Char('/')))
        return portName;
    QString name = portName;
    const QString deviceNamespace = QStringLiteral("\\\\.\\");
    if (name.startsWith(deviceNamespace))
        name = name.mid(deviceNamespace.size());
    const int n = portNumberFromName(name);
    // "COM0" ends here too, since 0 also stands for a name of the wrong form.
    if (n <= 0)
        return QString();
    QVector<Port> ports;
    if (!enumerate(&ports))
        return QString();
    // Ports are enumerated afresh on each call; if two share a number, the first one wins.
    for (const Port& p : ports) {
        if (p.number == n)
            return p.devicePath;
    }
    return QString();
}

bool usbIdsFromText(const QString& text, QString* vendorId, QString* productId)
{
    vendorId->clear();
    productId->clear();
    // The lookahead refuses a fifth hexadecimal digit, so "VID_06245" is no match rather than
    // 0624.
    static const QRegularExpression vid(QStringLiteral("VID_([0-9A-F]{4})(?![0-9A-F])"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression pid(QStringLiteral("PID_([0-9A-F]{4})(?![0-9A-F])"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch v = vid.match(text);
    const QRegularExpressionMatch p = pid.match(text);
    // Both matches are tested before either output is written, so one ID alone leaves both empty.
    // "vid_0624&pid_a400" gives "0624" and "A400".
    if (!v.hasMatch() || !p.hasMatch())
        return false;
    *vendorId = v.captured(1).toUpper();
    *productId = p.captured(1).toUpper();
    return true;
}
