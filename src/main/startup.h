#pragma once
#include <QString>
#include <QStringList>

// Pure pieces of the program start.

// Index of the first argument after the program path that contains
// "-disableAutorunDrive" (case-sensitive substring); -1 when none does.
int findDisableAutorunArgument(const QStringList& arguments);

// The drive of such an argument: the text between its first and second "=".
QString driveOfDisableAutorunArgument(const QString& argument);

// The one-shot run: starts the main manager and switches autorun off for
// the drive (or the virtual drive's first volume when the text is empty).
int runDisableAutorunOneShot(const QString& argument);

extern const char kInstanceMutexName[];
extern const char kDisableAutorunOption[];
