#pragma once
// The texts of a long copy's progress, worked out from plain figures (pure,
// without I/O): sizes, percentages and the estimate of the time left.
#include <QString>

namespace ProgressText {

// A size in units of 1024 bytes, named B, KB, MB, GB, TB: one decimal
// below 10 of a unit ("1.0 GB", "9.5 MB"), whole numbers from 10 up
// ("340 MB"), never four digits (999.6 KB shows as "1.0 MB").
QString size(qint64 bytes);
// Whole percent of `done` out of `total`, rounded down (100 only when done);
// 0 for an empty total.
int percent(qint64 done, qint64 total);
// Seconds still needed at the average rate so far (`done` units of `total`
// in `elapsedMs`); -1 while no estimate is meaningful: less than 2 s
// elapsed, less than 5 % done, or everything done.
qint64 secondsLeft(qint64 done, qint64 total, qint64 elapsedMs);
// "about 12 s left", "about 3 min left"; empty for -1.
QString timeLeft(qint64 seconds);

// "Copying to the drive: 340 MB of 1.0 GB (33 %), about 12 s left".
QString drive(qint64 doneBytes, qint64 totalBytes, qint64 elapsedMs);
// "Copying to the device: chunk 120 of 400 (30 %), about 3 s left".
QString serialWrite(int doneChunks, int totalChunks, qint64 elapsedMs);
// "Reading from the device: chunk 12 of 40 (30 %), about 3 s left".
QString serialRead(int doneChunks, int totalChunks, qint64 elapsedMs);

} // namespace ProgressText
