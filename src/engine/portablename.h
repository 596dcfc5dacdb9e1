#pragma once
// One rule for names on the drive, on both platforms: a name is judged as the
// strictest of the file systems involved (FAT, and Windows above it) will
// resolve it. Windows strips trailing dots and spaces, reads "name:stream"
// as a stream of another file and opens a device for a reserved name
// ("con.txt" is the console), so such names would be written, filtered or
// pasted as one file and used as another. They are refused where a copy
// writes them and where a paste takes them.
#include <QString>

namespace PortableName {

// Longest name, in UTF-16 units.
constexpr int kMaxLength = 255;

// Why the name cannot be kept as it is; empty when it can.
QString problem(const QString& name);

// The first component of a path below `base` (relative, "/"-separated) whose
// name has a problem, as "component: problem"; empty when none has.
QString pathProblem(const QString& relative);

} // namespace PortableName
