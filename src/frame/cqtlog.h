#pragma once
#include "frame/cqtsingleton.h"
#include "frame/cqtsupport.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdarg>

#define CQT_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

// Tags at the start of each line.
extern const QString CQT_TAG_DEBUG;   // "[D]"
extern const QString CQT_TAG_CONSOLE; // "[CON]"
extern const QString CQT_TAG_INFO;    // "[I]"
extern const QString CQT_TAG_WARNING; // "[W]"
extern const QString CQT_TAG_ERROR;   // "[E]"
extern const QString CQT_TAG_FATAL;   // "[FATAL]"

// Output level codes handed to WinConsoleLog.
enum CQTOutputLevel { CQT_OUT_PLAIN = 0, CQT_OUT_WARNING = 1, CQT_OUT_ERROR = 3, CQT_OUT_FATAL = 4 };

// The logger. Reach it as CQTSingleton<CQTLog>::instance(). Messages are
// printf formats: pass outside text only as an argument of "%s".
class CQTLog : public QObject, public CQTSupport, public CQTSingleton<CQTLog> {
    Q_OBJECT
public:
    CQTLog();
    ~CQTLog() override;

    int fireDebug(bool consoleFlag, const char* file, unsigned int line, const char* function, const char* format, ...)
        CQT_PRINTF(6, 7);
    void fireInfo(const char* file, unsigned int line, const char* function, const char* format, ...) CQT_PRINTF(5, 6);
    void fireWarning(const char* file, unsigned int line, const char* function, const char* format, ...)
        CQT_PRINTF(5, 6);
    int fireError(const char* file, unsigned int line, const char* function, const char* format, ...) CQT_PRINTF(5, 6);
    int fireVerror(const char* file, unsigned int line, const char* function, const char* format, va_list args)
        CQT_PRINTF(5, 0);
    void fireErrorFatal(const char* file, unsigned int line, const char* function, const char* format, ...)
        CQT_PRINTF(5, 6);
    int fireErrorBackTrace(const char* file, unsigned int line, const char* function, int code);

    // Per-thread status code.
    static void setLastError(int code);
    // True when code is 0; otherwise stores it as the thread's status code.
    static bool succeeded(int code);

    // Levels of the guard in the LOG_ macros.
    enum Level { LEVEL_DEBUG, LEVEL_INFO, LEVEL_WARNING, LEVEL_ERROR };
    // Any thread, before a line's arguments are evaluated: whether an output
    // takes a line of `level` (the console or the file, Qt's message
    // functions as their filter stands, a receiver of the level's signal).
    // True before the logger exists, so that the call creates it.
    static bool takes(Level level);

    bool qtOutput() const { return m_qtOutput.load(); }
    void setQtOutput(bool on) { m_qtOutput.store(on); }

    // The pieces of a line (pure, for the outputs and the tests).
    static QByteArray shortLine(const QString& tag, const QString& message);
    static QByteArray longLine(const QString& tag, const QString& message, const QString& time, const char* file,
                               unsigned int line);

signals:
    void debug(QDateTime timestamp, const char* fileName, unsigned int lineNumber, const char* functionName,
               QString message);
    void error(QDateTime timestamp, const char* fileName, unsigned int lineNumber, const char* functionName,
               QString message);
    void errorBacktrace(QDateTime timestamp, const char* fileName, unsigned int lineNumber, const char* functionName);
    void warning(QDateTime timestamp, const char* fileName, unsigned int lineNumber, const char* functionName,
                 QString message);
    void info(QDateTime timestamp, const char* fileName, unsigned int lineNumber, const char* functionName,
              QString message);

private:
    enum Group { GROUP_DEBUG, GROUP_ERROR, GROUP_WARNING, GROUP_INFO, GROUP_COUNT };
    bool enter(Group g) { return !m_busy[g].exchange(true); }
    void leave(Group g) { m_busy[g].store(false); }
    void emitOutputs(QtMsgType qtType, bool useQt, int outputLevel, const QByteArray& line);
    template <class Signal>
    bool wanted(Signal signal) const;

    std::atomic<bool> m_signalsEnabled{false};
    std::atomic<bool> m_busy[GROUP_COUNT];
    std::atomic<bool> m_qtOutput{true};
    const QString m_timeFormat;
    static std::atomic<CQTLog*> s_live;
};

// Convenience: the caller's file and line, the empty function name. A line
// that no output takes costs the guard only: its arguments are not even
// evaluated, so pass none whose evaluation must happen.
#define CQT_LOG CQTSingleton<CQTLog>::instance()
#define LOG_DEBUG(...)                                                                                                 \
    (CQTLog::takes(CQTLog::LEVEL_DEBUG) ? CQT_LOG->fireDebug(false, __FILE__, __LINE__, "", __VA_ARGS__) : 0)
#define LOG_INFO(...)                                                                                                  \
    (CQTLog::takes(CQTLog::LEVEL_INFO) ? CQT_LOG->fireInfo(__FILE__, __LINE__, "", __VA_ARGS__) : void())
#define LOG_WARNING(...)                                                                                               \
    (CQTLog::takes(CQTLog::LEVEL_WARNING) ? CQT_LOG->fireWarning(__FILE__, __LINE__, "", __VA_ARGS__) : void())
#define LOG_ERROR(...)                                                                                                 \
    (CQTLog::takes(CQTLog::LEVEL_ERROR) ? CQT_LOG->fireError(__FILE__, __LINE__, "", __VA_ARGS__) : -1)
#define LOG_FATAL(...) CQT_LOG->fireErrorFatal(__FILE__, __LINE__, "", __VA_ARGS__)
