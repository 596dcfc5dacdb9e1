/*
 * Turns plain counters into the lines a user reads while a copy runs. Each progress line is built
 * from done, total and percent(), then passes through withTimeLeft(), which asks secondsLeft() for
 * an estimate and appends it when there is one. Nothing is kept between calls, so the caller
 * supplies the elapsed time each time.
 */
#include "engine/copy/progresstext.h"

namespace {
const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
const char kSize[] = "%1 %2";
const char kDrive[] = "Copying to the drive: %1 of %2 (%3 %)";
const char kSerialWrite[] = "Copying to the device: chunk %1 of %2 (%3 %)";
const char kSerialRead[] = "Reading from the device: chunk %1 of %2 (%3 %)";
const char kSecondsLeft[] = "about %1 s left";
const char kMinutesLeft[] = "about %1 min left";
const char kWithTimeLeft[] = "%1, %2";

const qint64 kMinElapsedMs = 2000;
const int kMinPercent = 5;
// Up to this many seconds the estimate is told in seconds.
const qint64 kSecondsUpTo = 90;

QString withTimeLeft(const QString& text, qint64 done, qint64 total, qint64 elapsedMs)
{
    const QString left = ProgressText::timeLeft(ProgressText::secondsLeft(done, total, elapsedMs));
    return left.isEmpty() ? text : QString::fromLatin1(kWithTimeLeft).arg(text, left);
}

QString chunks(const char* format, int done, int total, qint64 elapsedMs)
{
    const QString text = QString::fromLatin1(format).arg(done).arg(total).arg(ProgressText::percent(done, total));
    return withTimeLeft(text, done, total, elapsedMs);
}
} // namespace

namespace ProgressText {

QString size(qint64 bytes)
{
    // Index of the largest unit; it stops the loop below, so the lookup never runs past the table.
    const int last = int(sizeof(kUnits) / sizeof(kUnits[0])) - 1;
    double value = double(qMax<qint64>(bytes, 0));
    int unit = 0;
    // The next unit once the number would round to 1000 or more.
    while (unit < last && value >= 999.5) {
        // 1000 bytes become 0.98 here and show as "1.0 KB".
        value /= 1024.0;
        ++unit;
    }
    // From 9.95 on, one decimal would round to "10.0", so 9.96 MB shows as "10 MB"; plain bytes
    // get no decimal.
    const bool decimal = unit > 0 && value < 9.95;
    const QString number = decimal ? QString::number(value, 'f', 1) : QString::number(qRound64(value));
    return QString::fromLatin1(kSize).arg(number, QString::fromLatin1(kUnits[unit]));
}

int percent(qint64 done, qint64 total)
{
    if (total <= 0)
        return 0;
    // A counter that overshoots its total still gives 100, a negative one 0.
    const qint64 clamped = qBound<qint64>(0, done, total);
    // Wide enough for any file size: 100 * 2^62 would not be.
    return int((static_cast<long double>(clamped) * 100) / total);
}

qint64 secondsLeft(qint64 done, qint64 total, qint64 elapsedMs)
{
    // The test of done also keeps the division below from dividing by zero.
    if (total <= 0 || done <= 0 || done >= total || elapsedMs < kMinElapsedMs || percent(done, total) < kMinPercent)
        return -1;
    // 340 of 1000 units in 6000 ms leave 660 * 6000 / 340 = 11647 ms, told as 12 s.
    const long double msLeft = static_cast<long double>(total - done) * elapsedMs / done;
    // Rounded up: "about 0 s left" while work remains would be wrong.
    return qint64((msLeft + 999) / 1000);
}

QString timeLeft(qint64 seconds)
{
    if (seconds < 0)
        return QString();
    if (seconds <= kSecondsUpTo)
        return QString::fromLatin1(kSecondsLeft).arg(seconds);
    // Minutes are rounded up too: 91 s gives 150 / 60 = 2 min, 121 s gives 3 min.
    return QString::fromLatin1(kMinutesLeft).arg((seconds + 59) / 60);
}

QString drive(qint64 doneBytes, qint64 totalBytes, qint64 elapsedMs)
{
    const QString text =
        QString::fromLatin1(kDrive).arg(size(doneBytes), size(totalBytes)).arg(percent(doneBytes, totalBytes));
    return withTimeLeft(text, doneBytes, totalBytes, elapsedMs);
}

QString serialWrite(int doneChunks, int totalChunks, qint64 elapsedMs)
{
    return chunks(kSerialWrite, doneChunks, totalChunks, elapsedMs);
}

QString serialRead(int doneChunks, int totalChunks, qint64 elapsedMs)
{
    return chunks(kSerialRead, doneChunks, totalChunks, elapsedMs);
}

} // namespace ProgressText
