#include "engine/portablename.h"

#include <QStringList>

namespace PortableName {
namespace {
const char kBadCharacter[] =
    "the name holds a character the drive cannot store (: * ? \" < > | \\ or a control character)";
const char kBadEnd[] = "the name ends with a dot or a space";
const char kTooLong[] = "the name is longer than 255 characters";
const char kReserved[] = "the name is reserved for a device on Windows (%1)";
const char kDotName[] = "the name is \".\" or \"..\"";

// The device names Windows opens whatever follows them after a dot: CON,
// PRN, AUX, NUL, COM0-9 and LPT0-9 (with the superscript digits Windows also
// takes), CONIN$ and CONOUT$.
bool isReservedStem(const QString& stem)
{
    static const QStringList fixed = {QStringLiteral("con"), QStringLiteral("prn"),    QStringLiteral("aux"),
                                      QStringLiteral("nul"), QStringLiteral("conin$"), QStringLiteral("conout$")};
    if (fixed.contains(stem))
        return true;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("com")) || stem.startsWith(QLatin1String("lpt")))) {
        const ushort digit = stem.at(3).unicode();
        return (digit >= '0' && digit <= '9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
    }
    return false;
}
} // namespace

QString problem(const QString& name)
{
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString::fromLatin1(kDotName);
    static const QString forbidden = QStringLiteral(":*?\"<>|\\/");
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || forbidden.contains(c))
            return QString::fromLatin1(kBadCharacter);
    }
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QString::fromLatin1(kBadEnd);
    if (name.size() > kMaxLength)
        return QString::fromLatin1(kTooLong);
    // Windows takes the stem before the first dot, and spaces before that
    // dot do not count ("con .txt" is the console too).
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toLower();
    if (isReservedStem(stem))
        return QString::fromLatin1(kReserved).arg(name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper());
    return QString();
}

QString pathProblem(const QString& relative)
{
    for (const QString& component : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QString why = problem(component);
        if (!why.isEmpty())
            return component + QStringLiteral(": ") + why;
    }
    return QString();
}

} // namespace PortableName
