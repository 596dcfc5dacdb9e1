/*
 * Keeps a mutex-guarded list of live singletons, filled and emptied by the base constructor and
 * destructor, and supplies the failure path of CQTSingleton::instance(). That path reaches CQTLog
 * through static members only, never through instance().
 */
#include "frame/cqtsingleton.h"
#include "frame/cqtlog.h"
#include "platform/debugsink.h"

#include <QList>
#include <QMutex>
#include <cstdlib>

CQTSupport::~CQTSupport() = default;

namespace {
// Built on first use, so a singleton created during another file's static initialisation still
// finds the mutex and list ready.
QMutex& liveMutex()
{
    static QMutex m;
    return m;
}
QList<CQTAbstractSingleton*>& liveList()
{
    static QList<CQTAbstractSingleton*> list;
    return list;
}
} // namespace

CQTAbstractSingleton::CQTAbstractSingleton()
{
    QMutexLocker lock(&liveMutex());
    liveList().append(this);
}

CQTAbstractSingleton::~CQTAbstractSingleton()
{
    QMutexLocker lock(&liveMutex());
    liveList().removeAll(this);
}

int CQTAbstractSingleton::liveCount()
{
    QMutexLocker lock(&liveMutex());
    return static_cast<int>(liveList().size());
}

namespace cqtsingleton_detail {

void fatal(const char* text, const char* typeName)
{
    // The logger may be the object that failed: report on the debugger output
    // directly and end the process without touching any singleton.
    QByteArray line = QByteArray("[FATAL]: ") + text;
    // Plain substitution, not printf: only the first "%s" is replaced, and a null name, as with
    // "Unpermitted recursion.", leaves the text unchanged.
    if (typeName) {
        const int at = line.indexOf("%s");
        if (at >= 0)
            line.replace(at, 2, typeName);
    }
    DebugSink::output(line);
    // Skips static destructors and atexit handlers, so no singleton is destroyed on the way out.
    std::_Exit(-1);
}

void setLastError(int code)
{
    CQTLog::setLastError(code);
}

void backTrace(const char* file, unsigned int line)
{
    const QByteArray text = CQTLog::longLine(CQT_TAG_ERROR, QStringLiteral("ERROR BACKTRACE"),
                                             QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")), file, line);
    DebugSink::output(text);
}

} // namespace cqtsingleton_detail
