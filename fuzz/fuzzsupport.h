#pragma once
// Shared pieces of the fuzz targets: quiet logging and a hard failure that
// both libFuzzer and the plain driver report as a crash.
#include "frame/cqtlog.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

inline void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// The program logs every step; the fuzzers run millions of inputs. With
// Qt's output off no line is even formatted.
inline void silenceLogs()
{
    qInstallMessageHandler(dropMessage);
    CQT_LOG->setQtOutput(false);
}

// Writes `bytes` as the whole file at `path`.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A broken promise of the code under test: print it and crash.
[[noreturn]] inline void fail(const char* what, const QString& detail)
{
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s: %s\n", what, qPrintable(detail));
    std::abort();
}

} // namespace FuzzSupport
