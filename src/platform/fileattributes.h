#pragma once
#include <QString>

namespace FileAttributes {
// Gives the file the hidden and system attributes where the file system
// has them (FAT); elsewhere does nothing. True when applied.
bool setHiddenSystem(const QString& path);
// True when the file has both the hidden and the system attribute.
bool hasHiddenSystem(const QString& path);
} // namespace FileAttributes
