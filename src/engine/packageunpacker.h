#pragma once
// Paste side of a package: what of an arrived package may reach the
// clipboard. Only formats that carry data, never the general marker's name,
// an image only when its header is within bounds, and file locations only
// when they stay in the storage folder of the drive they arrived on and pass
// the paste filter with everything they make reachable.
#include <QJsonObject>
#include <QString>

class FileAllowance;
class QMimeData;

namespace PackageUnpacker {

// False, with a log line, when the package carries more than any real
// clipboard does (it is refused before decoding).
bool withinBounds(const QJsonObject& package);

// Fills `mime` with what `package` carries (`root`: the drive it arrived
// on, empty for the serial port). False when nothing is left to paste.
bool unpack(const QJsonObject& package, const QString& root, const FileAllowance& filters, QMimeData* mime);

} // namespace PackageUnpacker
