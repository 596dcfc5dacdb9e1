#pragma once
// Bounds on what an arriving package may cost before it is decoded. A
// package is outside input: the limits lie far above any real clipboard and
// keep a hostile one from freezing the program or exhausting its memory.
// Pure: no file system, no clipboard.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace PackageCheck {

// Most formats a package may carry (a real clipboard offers a few dozen).
constexpr int kMaxFormats = 1024;
// Most distinct locations a file package may name (a copy of a few
// thousand items is already unusual); repeats of one location count once.
constexpr int kMaxUrls = 10000;
// Largest image pasted, in pixels (16384 x 8192; an 8K screen has 33
// million), and its longest side.
constexpr qint64 kMaxImagePixels = qint64(16384) * 8192;
constexpr int kMaxImageSide = 32767;

// Why the package is refused before decoding, or empty when it may be.
QString problem(const QJsonObject& package);
// Why the location list (data entry 0) is refused (more distinct locations
// than kMaxUrls), or empty.
QString urlProblem(const QJsonObject& package);
// True, with `name` set, when one object of the JSON text `json` holds a
// member name twice (after its escapes are read). A reader that keeps the
// first and one that keeps the last would see two packages: such a package
// is refused.
bool duplicateMember(const QByteArray& json, QString* name);
// Why the encoded image (PNG bytes) is refused, told from its header alone
// (nothing is decoded), or empty when it may be decoded.
QString imageProblem(const QByteArray& encoded);

} // namespace PackageCheck
