#include "frame/winconsolelog.h"
#include "frame/cqtlog.h"
#include "frame/plaintext.h"
#include "platform/console.h"
#include "platform/debugsink.h"
#include "platform/safefiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>
#include <cstring>

namespace {
const char kHeader1[] = "<html>\r\n";
const char kHeader2[] =
    "<head>\r\n<style>html body { font-family: Arial, Verdana, Helvetica, sans-serif; font-size: 14px; "
    "text-align:left; padding:0px; margin:0px;}\r\n \t\t\t\t\t\t\t\ttr.info{font-family:Verdana,Arial, Helvetica, "
    "sans-serif;color:#000000;font-size:14px;}\r\n \t\t\t\t\t\t\t\ttr.warning{font-family:Verdana,Arial, Helvetica, "
    "sans-serif;color:#ea792f;font-size:14px;}\r\n \t\t\t\t\t\t\t\ttr.error{font-family:Verdana,Arial, Helvetica, "
    "sans-serif;color:#FF0000;font-size:14px;font-weight:bold;}</style>\r\n</head>\r\n";
const char kHeader3[] = "<body>\r\n<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\r\n";
const char kFooter[] = "</table></body></html>";
const char kRowStart[] = "\t<tr>";
const char kRowEnd[] = "</span></td></tr>\r\n";
const char kCellPlain[] = "<td><span style=\"color:black;\">";
const char kCellWarning[] = "<td><span style=\"background-color:yellow; color:black;\">";
const char kCellError[] = "<td><span style=\"background-color:red; color:black\">";
const char kConsoleTitle[] = "%1 debug Log";
const char kFileNamePattern[] = "%1/%2_%3_log.html";
const char kFileTimeFormat[] = "_yyMMdd_hhmmss";
const char kLogSuffix[] = "_log.html";
const int kMaxAlternateNames = 99;
} // namespace

WinConsoleLog::WinConsoleLog() = default;

WinConsoleLog::~WinConsoleLog()
{
    close();
}

WinConsoleLog& WinConsoleLog::instance()
{
    static WinConsoleLog log;
    return log;
}

QByteArray WinConsoleLog::htmlHeader()
{
    return QByteArray(kHeader1) + kHeader2 + kHeader3;
}

QByteArray WinConsoleLog::htmlFooter()
{
    return QByteArray(kFooter);
}

QByteArray WinConsoleLog::htmlCellOpening(int outputLevel)
{
    switch (outputLevel) {
    case CQT_OUT_WARNING: return kCellWarning;
    case CQT_OUT_ERROR:
    case CQT_OUT_FATAL: return kCellError;
    default: return kCellPlain;
    }
}

int WinConsoleLog::consoleAttribute(int outputLevel)
{
    switch (outputLevel) {
    case CQT_OUT_WARNING: return 0x0E;
    case CQT_OUT_ERROR: return 0x0C;
    case CQT_OUT_FATAL: return 0xCF;
    default: return 0x0F;
    }
}

QString WinConsoleLog::logFileName(const QString& directory, const QString& baseName, const QDateTime& now)
{
    // The pattern uses the native separator; the directory arrives with one
    // at its end, so the name holds two in a row, which the system accepts.
    QString pattern = QString::fromLatin1(kFileNamePattern);
    pattern.replace(QLatin1Char('/'), QDir::separator());
    return pattern.arg(directory, baseName, now.toString(QString::fromLatin1(kFileTimeFormat)));
}

// The file is always new: the temporary folder is shared, and a name there
// may already be taken, also by a link planted to have the log overwrite
// another file. A taken name is never written through; the next free one of
// "<name>_1_log.html" ... is used instead.
bool WinConsoleLog::createLogFile(QFile* file, QString* fileName)
{
    const QString base = fileName->left(fileName->size() - int(std::strlen(kLogSuffix)));
    for (int n = 0; n <= kMaxAlternateNames; ++n) {
        const QString name = n == 0 ? *fileName : base + QStringLiteral("_%1").arg(n) + QLatin1String(kLogSuffix);
        bool exists = false;
        if (SafeFiles::createNew(file, name, &exists)) {
            *fileName = name;
            return true;
        }
        if (!exists)
            return false;
    }
    return false;
}

void WinConsoleLog::open(const QString& directory, const QString& baseName, bool console, bool file)
{
    if (m_enabled)
        return;
    m_fileName = logFileName(directory, baseName, QDateTime::currentDateTime());
    if (console) {
        m_console = Console::create();
        bool alreadyExisted = false;
        m_consoleOpen = m_console->create(QString::fromLatin1(kConsoleTitle).arg(QCoreApplication::applicationName()),
                                          alreadyExisted);
        if (m_consoleOpen) {
            m_console->setTextAttribute(7);
            if (alreadyExisted)
                CQT_LOG->setQtOutput(false); // the lines would appear twice in that console
        }
    }
    if (file) {
        m_file = std::make_unique<QFile>();
        m_fileOpen = createLogFile(m_file.get(), &m_fileName);
        if (m_fileOpen) {
            m_file->write(kHeader1);
            m_file->write(kHeader2);
            m_file->write(kHeader3);
            m_file->flush();
        }
    }
    m_takesLines = m_consoleOpen || m_fileOpen || !DebugSink::sharesQtMessageChannel();
    m_enabled = true;
}

void WinConsoleLog::write(int outputLevel, const QByteArray& line)
{
    if (!m_enabled)
        return;
    QMutexLocker lock(&m_writeMutex);
    // Where the debugger channel is the one Qt's messages use, the line is
    // there already (or deliberately kept off it, see open()).
    if (!DebugSink::sharesQtMessageChannel())
        DebugSink::output(line);
    if (m_consoleOpen) {
        m_console->setTextAttribute(consoleAttribute(outputLevel));
        m_console->write(line);
        m_console->write("\n");
    }
    if (m_fileOpen) {
        m_file->write(kRowStart);
        m_file->write(htmlCellOpening(outputLevel));
        // Log lines carry outside text (file names, packages, device
        // answers): it is text, never markup.
        m_file->write(PlainText::htmlEscaped(line));
        m_file->write(kRowEnd);
        m_file->flush();
    }
}

void WinConsoleLog::close()
{
    if (!m_enabled)
        return;
    QMutexLocker lock(&m_writeMutex);
    if (m_file && m_fileOpen) {
        m_file->write(kFooter);
        m_file->close();
    }
    m_file.reset();
    m_fileOpen = false;
    if (m_consoleOpen) {
        QThread::msleep(static_cast<unsigned long>(m_releaseDelayMs));
        m_console->release();
    }
    m_console.reset();
    m_consoleOpen = false;
    m_takesLines = false;
    m_enabled = false;
}
