/*
 * Builds log lines and hands them to Qt's message functions, to WinConsoleLog and to the signals
 * of CQTLog. Debug, info, warning and ordinary error calls first ask whether any output takes the
 * line, so an unwanted one costs no formatting. A call then has to enter its group, and leaves it
 * after the outputs and signals are served. Separately, a status code is kept per thread, which
 * the backtrace call can report later.
 */
#include "frame/cqtlog.h"
#include "frame/plaintext.h"
#include "frame/winconsolelog.h"

#include <QLoggingCategory>
#include <QMessageLogger>
#include <QMetaMethod>
#include <cstdlib>

const QString CQT_TAG_DEBUG = QStringLiteral("[D]");
const QString CQT_TAG_CONSOLE = QStringLiteral("[CON]");
const QString CQT_TAG_INFO = QStringLiteral("[I]");
const QString CQT_TAG_WARNING = QStringLiteral("[W]");
const QString CQT_TAG_ERROR = QStringLiteral("[E]");
const QString CQT_TAG_FATAL = QStringLiteral("[FATAL]");

namespace {
const char kBackTraceMessage[] = "ERROR BACKTRACE";

// Per-thread status code: absent until the thread stores one.
thread_local bool t_hasStatus = false;
// Means something only while t_hasStatus is true.
thread_local int t_status = 0;

// Whether the console or file of WinConsoleLog (or the debugger channel it
// writes where that is not Qt's), or Qt's message functions
// (while they are on and their filter lets `qtType` through) take a line:
// a few atomic reads, so that a line no output takes is never formatted.
bool outputsTake(QtMsgType qtType, bool qtOutput)
{
    return WinConsoleLog::instance().takesLines() ||
           (qtOutput && QLoggingCategory::defaultCategory()->isEnabled(qtType));
}

QString formatMessage(const char* format, va_list args) CQT_PRINTF(1, 0);
QString formatMessage(const char* format, va_list args)
{
    return QString::vasprintf(format, args);
}
} // namespace

std::atomic<CQTLog*> CQTLog::s_live{nullptr};

CQTLog::CQTLog() : m_timeFormat(QStringLiteral("hh:mm:ss.zzz"))
{
    for (auto& b : m_busy)
        b.store(false);
    m_signalsEnabled.store(true);
    // Published last, when the flags above are set, because takes() reads the object through this
    // pointer.
    s_live.store(this);
}

CQTLog::~CQTLog()
{
    s_live.store(nullptr);
}

// Lets a caller find out beforehand whether a line of this level would go anywhere. Without a live
// log object the answer is yes, so nothing is held back on a guess.
bool CQTLog::takes(Level level)
{
    const CQTLog* log = s_live.load();
    if (!log)
        return true;
    switch (level) {
    case LEVEL_DEBUG: return outputsTake(QtDebugMsg, log->m_qtOutput) || log->wanted(&CQTLog::debug);
    // Asks for QtDebugMsg because fireInfo() sends its lines under that type. The types here must
    // stay in step with those the fire methods pass, or lines would be dropped or built for
    // nothing.
    case LEVEL_INFO: return outputsTake(QtDebugMsg, log->m_qtOutput) || log->wanted(&CQTLog::info);
    case LEVEL_WARNING: return outputsTake(QtWarningMsg, log->m_qtOutput) || log->wanted(&CQTLog::warning);
    case LEVEL_ERROR:
    default: return outputsTake(QtCriticalMsg, log->m_qtOutput) || log->wanted(&CQTLog::error);
    }
}

QByteArray CQTLog::shortLine(const QString& tag, const QString& message)
{
    return tag.toLocal8Bit() + ": " + PlainText::controlsShown(message).toLocal8Bit();
}

// Gives, for example, "[E]: disk full [12:30:05.250] [file: 'a.cpp', line: 42]". A null file name
// is shown as empty quotes.
QByteArray CQTLog::longLine(const QString& tag, const QString& message, const QString& time, const char* file,
                            unsigned int line)
{
    return tag.toLocal8Bit() + ": " + PlainText::controlsShown(message).toLocal8Bit() + " [" + time.toLocal8Bit() +
           "] [file: '" + QByteArray(file ? file : "") + "', line: " + QByteArray::number(line) + "]";
}

// The local time costs several system calls a line (the time zone is looked
// up each time): it is taken only when the signal has a receiver.
template <class Signal>
bool CQTLog::wanted(Signal signal) const
{
    return m_signalsEnabled && isSignalConnected(QMetaMethod::fromSignal(signal));
}

void CQTLog::emitOutputs(QtMsgType qtType, bool useQt, int outputLevel, const QByteArray& line)
{
    if (useQt) {
        // The context given to Qt names this place, not the caller. The caller's file and line
        // reach Qt only inside the text of a long line.
        QMessageLogger logger(__FILE__, __LINE__, "");
        switch (qtType) {
        // The line is passed as an argument of "%s", never as the format itself: a percent sign in
        // a message would otherwise be read as a conversion.
        case QtDebugMsg: logger.debug("%s", line.constData()); break;
        case QtWarningMsg: logger.warning("%s", line.constData()); break;
        case QtCriticalMsg: logger.critical("%s", line.constData()); break;
        case QtFatalMsg: logger.fatal("%s", line.constData()); break;
        default: logger.info("%s", line.constData()); break;
        }
    }
    WinConsoleLog& sink = WinConsoleLog::instance();
    if (sink.isEnabled())
        sink.write(outputLevel, line);
}

// Returns 0 in every case. With consoleFlag the line gets the console tag and is kept from the
// debug signal, so a receiver of that signal alone does not cause it to be built.
int CQTLog::fireDebug(bool consoleFlag, const char* file, unsigned int line, const char* function, const char* format,
                      ...)
{
    // Nothing takes the line (a receiver of the signal counts): not built.
    if (!outputsTake(QtDebugMsg, m_qtOutput) && (consoleFlag || !wanted(&CQTLog::debug)))
        return 0;
    // When the group cannot be entered the line is dropped, not queued. After a successful enter()
    // no path may return before leave().
    if (!enter(GROUP_DEBUG))
        return 0;
    va_list args;
    va_start(args, format);
    const QString message = formatMessage(format, args);
    va_end(args);
    emitOutputs(QtDebugMsg, m_qtOutput, CQT_OUT_PLAIN,
                shortLine(consoleFlag ? CQT_TAG_CONSOLE : CQT_TAG_DEBUG, message));
    // Asked again, since the line may have been built for another output only, and the local time
    // is then spared. Receivers get the formatted message without the tag and without the
    // treatment of control characters.
    if (!consoleFlag && wanted(&CQTLog::debug))
        emit debug(QDateTime::currentDateTime(), file, line, function, message);
    leave(GROUP_DEBUG);
    return 0;
}

void CQTLog::fireInfo(const char* file, unsigned int line, const char* function, const char* format, ...)
{
    if (!outputsTake(QtDebugMsg, m_qtOutput) && !wanted(&CQTLog::info))
        return;
    if (!enter(GROUP_INFO))
        return;
    va_list args;
    va_start(args, format);
    const QString message = formatMessage(format, args);
    va_end(args);
    // Info lines travel as Qt debug messages, so a Qt filter that turns debug off silences them
    // there too; only the tag tells them apart.
    emitOutputs(QtDebugMsg, m_qtOutput, CQT_OUT_PLAIN, shortLine(CQT_TAG_INFO, message));
    if (wanted(&CQTLog::info))
        emit info(QDateTime::currentDateTime(), file, line, function, message);
    leave(GROUP_INFO);
}

void CQTLog::fireWarning(const char* file, unsigned int line, const char* function, const char* format, ...)
{
    if (!outputsTake(QtWarningMsg, m_qtOutput) && !wanted(&CQTLog::warning))
        return;
    if (!enter(GROUP_WARNING))
        return;
    va_list args;
    va_start(args, format);
    const QString message = formatMessage(format, args);
    va_end(args);
    emitOutputs(QtWarningMsg, m_qtOutput, CQT_OUT_WARNING, shortLine(CQT_TAG_WARNING, message));
    if (wanted(&CQTLog::warning))
        emit warning(QDateTime::currentDateTime(), file, line, function, message);
    leave(GROUP_WARNING);
}

// Returns -1 even when no output took the line, so a caller can pass the result on as its own
// failure code.
int CQTLog::fireError(const char* file, unsigned int line, const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = fireVerror(file, line, function, format, args);
    va_end(args);
    return r;
}

// Formatting uses up `args`: the caller must not read from it afterwards and still has to call
// va_end itself.
int CQTLog::fireVerror(const char* file, unsigned int line, const char* function, const char* format, va_list args)
{
    if (!outputsTake(QtCriticalMsg, m_qtOutput) && !wanted(&CQTLog::error))
        return -1;
    if (!enter(GROUP_ERROR))
        return -1;
    // Taken without asking for a receiver, as the long line shows the time as well. Line and
    // signal share this one value and so agree.
    const QDateTime now = QDateTime::currentDateTime();
    const QString message = formatMessage(format, args);
    emitOutputs(QtCriticalMsg, m_qtOutput, CQT_OUT_ERROR,
                longLine(CQT_TAG_ERROR, message, now.toString(m_timeFormat), file, line));
    if (m_signalsEnabled)
        emit error(now, file, line, function, message);
    leave(GROUP_ERROR);
    return -1;
}

// Does not ask whether an output takes the line, since the call is meant to end the process even
// if nobody listens. It comes back to the caller only when the error group cannot be entered.
void CQTLog::fireErrorFatal(const char* file, unsigned int line, const char* function, const char* format, ...)
{
    if (!enter(GROUP_ERROR))
        return;
    const QDateTime now = QDateTime::currentDateTime();
    va_list args;
    va_start(args, format);
    const QString message = formatMessage(format, args);
    va_end(args);
    emitOutputs(QtFatalMsg, m_qtOutput, CQT_OUT_FATAL,
                longLine(CQT_TAG_FATAL, message, now.toString(m_timeFormat), file, line));
    if (m_signalsEnabled)
        emit error(now, file, line, function, message);
    // No leave() is needed before this. std::exit runs static destructors but does not unwind the
    // stack, so the locals here are not destroyed.
    std::exit(-1);
}

int CQTLog::fireErrorBackTrace(const char* file, unsigned int line, const char* function, int code)
{
    // -2 stands for the status this thread stored last, or 0 if it stored none. After
    // succeeded(5), a call with -2 logs the line and returns 5; a code of 0 logs nothing.
    if (code == -2)
        code = t_hasStatus ? t_status : 0;
    if (code == 0)
        return 0;
    if (!enter(GROUP_ERROR))
        return code;
    const QDateTime now = QDateTime::currentDateTime();
    // Qt's output is forced on here, whatever m_qtOutput says. The line does not contain the code,
    // which goes back to the caller alone.
    emitOutputs(
        QtCriticalMsg, true, CQT_OUT_FATAL,
        longLine(CQT_TAG_ERROR, QString::fromLatin1(kBackTraceMessage), now.toString(m_timeFormat), file, line));
    if (m_signalsEnabled)
        emit errorBacktrace(now, file, line, function);
    leave(GROUP_ERROR);
    return code;
}

void CQTLog::setLastError(int code)
{
    t_hasStatus = true;
    t_status = code;
}

// Success leaves an earlier status in place: after succeeded(5) and then succeeded(0), the
// thread's status is still 5. Only setLastError(0) puts it back to 0.
bool CQTLog::succeeded(int code)
{
    if (code == 0)
        return true;
    setLastError(code);
    return false;
}
