#pragma once
// Shared pieces of the two-computer tests: a simulated computer is one
// isolated session of the real program on its own X server, with its own
// simulated USB bus, port folder, registry and configuration.
#include "testsupport/files.h"
#include "testsupport/programsession.h"
#include "testsupport/xserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace e2e {
const char kProgram[] = ZO_PROGRAM_PATH;
const char kClipTool[] = ZO_CLIPTOOL_PATH;
const char kDriveDir[] = "vid_3538&pid_0042";
const char kMetaFile[] = "AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_meta";
const char kStorage[] = "AB8D69FA-8873-42D3-BB0E-4D53DA9B7A3F_storage";
const char kMarker[] = "data/kelvara-labs-pasted-data";

using testsupport::readAll;
using testsupport::writeFile;

inline void stopProcess(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

// One simulated computer.
class Computer {
public:
    // `ini` is the user's configuration file (group config_main).
    Computer(const char* name, const QByteArray& ini) : m_name(name)
    {
        for (const char* d : {"config", "run", "tmp", "reg", "bus", "ports", "data"})
            QDir().mkpath(path(d));
        QFile::setPermissions(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeFile(path("config") + QStringLiteral("/Norvale/Zaduzevov Ozirudo.ini"), ini);
    }
    ~Computer() { stop(); }

    QString path(const char* sub) const { return m_root.path() + QLatin1Char('/') + QLatin1String(sub); }
    QString bus() const { return path("bus"); }
    QString drive() const { return bus() + QLatin1Char('/') + QLatin1String(kDriveDir); }

    bool start()
    {
        if (!m_x.start())
            return false;
        if (!QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
            m_tray.setProcessEnvironment(env());
            m_tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top")});
            m_tray.waitForStarted(5000);
        }
        m_app.setProcessEnvironment(env());
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.setStandardOutputFile(path("tmp") + QStringLiteral("/program-output.txt"));
        m_app.start(QString::fromLatin1(kProgram), {QStringLiteral("-logfile")});
        return m_app.waitForStarted(10000);
    }

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), m_x.display());
        e.remove(QStringLiteral("WAYLAND_DISPLAY"));
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
        e.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        e.insert(QStringLiteral("TMPDIR"), path("tmp"));
        e.insert(QStringLiteral("ZO_REGISTRY_DIR"), path("reg"));
        e.insert(QStringLiteral("ZO_USB_SIM_DIR"), bus());
        e.insert(QStringLiteral("ZO_COM_PORT_DIR"), path("ports"));
        return e;
    }

    QByteArray log() const
    {
        // The log itself, never a link planted in its place.
        const auto files = QDir(path("tmp")).entryList({QStringLiteral("*_log.html")}, QDir::Files | QDir::NoSymLinks);
        return files.isEmpty() ? QByteArray() : readAll(path("tmp") + QLatin1Char('/') + files.first());
    }

    bool running() const { return m_app.state() == QProcess::Running; }

    // The lines of the computer's transfer record that name `guid` (all
    // lines when it is empty).
    QList<QJsonObject> recordLines(const QString& guid) const
    {
        return testsupport::recordLinesNaming(
            path("data") + QStringLiteral("/Norvale/Zaduzevov Ozirudo/transfers.jsonl"), guid);
    }

    // What the program printed and logged, for a failure message.
    QByteArray diagnostics() const
    {
        return "state " + QByteArray::number(int(m_app.state())) + ", display " + m_x.display().toLatin1() +
               "\n--- output:\n" + readAll(path("tmp") + QStringLiteral("/program-output.txt")).right(3000) +
               "\n--- log:\n" + log().right(2000);
    }

    // Waits until the program's log holds `text`.
    bool waitForLog(const char* text, int ms = 60000) const
    {
        return testsupport::waitUntilHolds([this] { return log(); }, text, ms, 200);
    }

    // Ends the program as the desktop would and returns its exit code.
    int stop()
    {
        m_clip.kill();
        m_clip.waitForFinished(3000);
        int code = -1;
        if (m_app.state() != QProcess::NotRunning) {
            m_app.terminate();
            if (m_app.waitForFinished(20000) && m_app.exitStatus() == QProcess::NormalExit)
                code = m_app.exitCode();
            else
                m_app.kill();
            m_app.waitForFinished(3000);
        } else if (m_app.exitStatus() == QProcess::NormalExit) {
            code = m_app.exitCode();
        }
        stopProcess(m_tray);
        m_x.stop();
        return code;
    }

    // Closes the hidden trigger window from another process, as a window
    // manager would, and returns the program's exit code (-1 when it did
    // not end).
    int closeByTriggerWindow()
    {
        QProcess closer;
        closer.setProcessEnvironment(env());
        closer.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(ZO_SOURCE_DIR) + QStringLiteral("/tools/zo-close.py")});
        if (!closer.waitForFinished(10000) || closer.exitCode() != 0) {
            qWarning("zo-close.py failed: %s", closer.readAllStandardError().constData());
            return -1;
        }
        if (!m_app.waitForFinished(20000) || m_app.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_app.exitCode();
    }

    bool setClipboard(const QStringList& args)
    {
        return testsupport::startClipTool(m_clip, env(), QString::fromLatin1(kClipTool), args);
    }

    QByteArray clipboard(const QString& target) const { return testsupport::displayClipboard(m_x.display(), target); }
    QStringList clipboardTargets() const { return testsupport::displayClipboardTargets(m_x.display()); }

    QString name() const { return QString::fromLatin1(m_name); }

private:
    const char* m_name;
    QTemporaryDir m_root;
    XServer m_x;
    QProcess m_tray;
    QProcess m_app;
    QProcess m_clip;
};

inline QByteArray sha(const QString& file)
{
    return QCryptographicHash::hash(readAll(file), QCryptographicHash::Sha256);
}
} // namespace e2e
