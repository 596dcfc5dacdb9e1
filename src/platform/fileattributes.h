#pragma once
#include <QString>

namespace FileAttributes {
// Gives the file the hidden and system attributes where the file system
// has them (FAT); elsewhere does nothing. True when applied.
bool setHiddenSystem(const QString& path);
} // namespace FileAttributes
