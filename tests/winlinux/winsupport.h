#pragma once
// The Windows computer of the two-platform tests: the Windows build of the
// program under Wine, on its own X server, in its own Wine prefix (a copy of
// the one the Windows tests boot). Its clipboard is set with zo-cliptool and
// read with xclip on its display, as with the Linux computers: Wine hands the
// clipboard between Windows programs and X. The drive reaches it through the
// simulated USB bus at a drive letter (E:), its serial port is COM5 linked to
// a pseudo-terminal through Wine's port table.
#include "../e2e/e2esupport.h"

#include <QRegularExpression>

namespace winlinux {
using e2e::readAll;
using e2e::writeFile;

const char kWinProgram[] = ZO_WIN_PROGRAM_PATH;
const char kWineTemplate[] = ZO_WINE_TEMPLATE;
const char kQtBin[] = ZO_QT_MINGW_BIN;
const char kWinCloser[] = ZO_WIN_CLOSER_PATH;
const char kWinePrefixTool[] = ZO_SOURCE_DIR "/tools/windows/wine-prefix.sh";

// Why the Windows computer cannot run here (empty when it can).
inline QString windowsMissing()
{
    if (!QFile::exists(QString::fromLatin1(kWinProgram)))
        return QStringLiteral("the Windows build is not there (%1)").arg(QLatin1String(kWinProgram));
    for (const char* tool : {"wine", "wineserver", "Xvfb", "xclip"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
    }
    return QString();
}

// A Linux path as Wine's Z: drive names it.
inline QString winePath(const QString& path)
{
    return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

class WinComputer {
public:
    explicit WinComputer(const QByteArray& ini) : m_ini(ini) {}
    ~WinComputer() { stop(); }

    QString path(const char* sub) const { return m_root.path() + QLatin1Char('/') + QLatin1String(sub); }
    QString prefix() const { return path("prefix"); }
    // The folder that is the drive while it is at this computer (E:\).
    QString drive() const { return path("E"); }
    QString busEntry() const { return path("bus") + QLatin1Char('/') + QLatin1String(e2e::kDriveDir); }
    QString user() const { return m_user; }
    QString profile() const { return prefix() + QStringLiteral("/drive_c/users/") + m_user; }
    QString display() const { return m_x.display(); }

    // The Wine prefix with drive E: (a removable drive) and, when
    // `serialPty` is given, COM5 on that pseudo-terminal; then the program.
    bool start(const QString& serialPty = QString())
    {
        QDir().mkpath(path("bus"));
        QDir().mkpath(path("tmp"));
        if (!m_x.start() ||
            !run(QStringLiteral("/bin/bash"), {QLatin1String(kWinePrefixTool), QLatin1String(kWineTemplate), prefix()}))
            return false;
        QDir().mkpath(prefix() + QStringLiteral("/dosdevices"));
        QFile::remove(prefix() + QStringLiteral("/dosdevices/e:"));
        if (!QFile::link(drive(), prefix() + QStringLiteral("/dosdevices/e:")))
            return false;
        const QStringList users = QDir(prefix() + QStringLiteral("/drive_c/users"))
                                      .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                      .filter(QRegularExpression(QStringLiteral("^(?!Public$)")));
        if (users.isEmpty())
            return false;
        m_user = users.first();
        // E: a removable drive; COM5 the pseudo-terminal. A .reg file, since
        // `reg add` takes data that begins with "/" for an option.
        QByteArray reg = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives]\r\n\"e:\"=\"floppy\"\r\n\r\n";
        if (!serialPty.isEmpty())
            reg += "[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n\"COM5\"=\"" + serialPty.toLatin1() + "\"\r\n\r\n";
        const QString regFile = path("tmp") + QStringLiteral("/devices.reg");
        bool ok = writeFile(regFile, reg) && wine({QStringLiteral("reg"), QStringLiteral("import"), winePath(regFile)});
        // The mount manager reads drives and ports when its server starts.
        run(QStringLiteral("wineserver"), {QStringLiteral("-k")});
        run(QStringLiteral("wineserver"), {QStringLiteral("-w")});
        if (!ok || !writeFile(profile() + QStringLiteral("/AppData/Roaming/Norvale/Zaduzevov Ozirudo.ini"), m_ini))
            return false;
        m_app.setProcessEnvironment(env());
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.setStandardOutputFile(path("tmp") + QStringLiteral("/program-output.txt"));
        m_app.start(QStringLiteral("wine"), {QString::fromLatin1(kWinProgram), QStringLiteral("-logfile")});
        return m_app.waitForStarted(10000);
    }

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), m_x.display());
        e.remove(QStringLiteral("WAYLAND_DISPLAY"));
        e.insert(QStringLiteral("WINEPREFIX"), prefix());
        e.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all,err+module"));
        e.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d"));
        e.insert(QStringLiteral("WINEPATH"), winePath(QString::fromLatin1(kQtBin)));
        e.insert(QStringLiteral("ZO_USB_SIM_DIR"), winePath(path("bus")));
        for (const char* v : {"ZO_COM_PORT_DIR", "ZO_REGISTRY_DIR", "ZO_SHELL_LOG", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            e.remove(QLatin1String(v));
        return e;
    }

    // Runs a Windows program of the prefix (reg, taskkill) to its end.
    bool wine(const QStringList& args) const { return run(QStringLiteral("wine"), args); }

    // The drive arrives at E: (its folder is in place) or leaves.
    bool attachDrive() const { return writeFile(busEntry(), "E:"); }
    bool detachDrive() const { return QFile::remove(busEntry()); }

    QByteArray log() const
    {
        const QStringList temps{profile() + QStringLiteral("/AppData/Local/Temp"), profile() + QStringLiteral("/Temp")};
        for (const QString& dir : temps) {
            const auto files = QDir(dir).entryList({QStringLiteral("*_log.html")}, QDir::Files);
            if (!files.isEmpty())
                return readAll(dir + QLatin1Char('/') + files.first());
        }
        return QByteArray();
    }

    QList<QJsonObject> recordLines(const QString& guid) const
    {
        return testsupport::recordLinesNaming(
            profile() + QStringLiteral("/AppData/Local/Norvale/Zaduzevov Ozirudo/transfers.jsonl"), guid);
    }

    QByteArray diagnostics() const
    {
        return "state " + QByteArray::number(int(m_app.state())) + "\n--- output:\n" +
               readAll(path("tmp") + QStringLiteral("/program-output.txt")).right(3000) + "\n--- log:\n" +
               log().right(3000);
    }

    bool waitForLog(const char* text, int ms = 90000) const
    {
        return testsupport::waitUntilHolds([this] { return log(); }, text, ms, 300);
    }

    // Ends the program by closing its hidden trigger window from another
    // program (zo-close); its exit code, -1 when it did not end by itself.
    int stop()
    {
        m_clip.kill();
        m_clip.waitForFinished(3000);
        int code = -1;
        if (m_app.state() != QProcess::NotRunning) {
            if (!wine({QString::fromLatin1(kWinCloser)}))
                qWarning("zo-close found no trigger window");
            if (m_app.waitForFinished(30000) && m_app.exitStatus() == QProcess::NormalExit)
                code = m_app.exitCode();
        }
        if (!m_user.isEmpty())
            run(QStringLiteral("wineserver"), {QStringLiteral("-k")});
        m_app.kill();
        m_app.waitForFinished(3000);
        m_x.stop();
        return code;
    }

    bool setClipboard(const QStringList& args)
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), m_x.display());
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        return testsupport::startClipTool(m_clip, e, QString::fromLatin1(e2e::kClipTool), args);
    }

    QByteArray clipboard(const QString& target) const { return testsupport::displayClipboard(m_x.display(), target); }
    QStringList clipboardTargets() const { return testsupport::displayClipboardTargets(m_x.display()); }

private:
    bool run(const QString& program, const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(program, args);
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return false;
        }
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QByteArray m_ini;
    QTemporaryDir m_root;
    QString m_user;
    XServer m_x;
    QProcess m_app;
    QProcess m_clip;
};
} // namespace winlinux
