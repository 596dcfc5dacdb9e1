#pragma once
// What the tests that run the real program in a session of its own (on its
// own X server) share, whatever the platform of the program: its transfer
// record, its log, and the clipboard of its display, set with zo-cliptool
// and read with xclip.
#include "testsupport/files.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

namespace testsupport {

// The lines of the transfer record at `path` that name `guid` (all lines
// when it is empty).
inline QList<QJsonObject> recordLinesNaming(const QString& path, const QString& guid)
{
    QList<QJsonObject> out;
    const QList<QJsonObject> all = recordLines(path);
    for (const QJsonObject& o : all) {
        if (guid.isEmpty() || o.value(QStringLiteral("guid")).toString() == guid)
            out.append(o);
    }
    return out;
}

// Waits until `read()` (the program's log) holds `text`, looking every
// `stepMs`.
template <class Read>
bool waitUntilHolds(Read read, const char* text, int ms, int stepMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (read().contains(text))
            return true;
        QTest::qWait(stepMs);
    }
    return false;
}

// Starts zo-cliptool (`tool`) in `clip` with `args` and waits until it owns
// the clipboard of its display.
inline bool startClipTool(QProcess& clip, const QProcessEnvironment& env, const QString& tool, const QStringList& args)
{
    clip.kill();
    clip.waitForFinished(3000);
    clip.setProcessEnvironment(env);
    clip.start(tool, args);
    if (!clip.waitForStarted(5000))
        return false;
    QElapsedTimer t;
    t.start();
    while (!clip.canReadLine() && t.elapsed() < 15000)
        clip.waitForReadyRead(200);
    return clip.readLine().trimmed() == "ready";
}

// The clipboard of X display `display` in the form `target`; empty when
// xclip could not read it.
inline QByteArray displayClipboard(const QString& display, const QString& target)
{
    QProcess x;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("DISPLAY"), display);
    x.setProcessEnvironment(e);
    x.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                      QStringLiteral("-t"), target});
    if (!x.waitForFinished(10000)) {
        x.kill();
        x.waitForFinished();
        return QByteArray();
    }
    return x.exitCode() == 0 ? x.readAllStandardOutput() : QByteArray();
}

// The forms the clipboard of `display` is offered in.
inline QStringList displayClipboardTargets(const QString& display)
{
    return QString::fromUtf8(displayClipboard(display, QStringLiteral("TARGETS")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace testsupport
