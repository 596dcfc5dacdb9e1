/*
 * Ties the clipboard to the engine in both directions: a clipboard change is pushed to the engine,
 * and an arrived package is pulled into the clipboard. Packages from the drive go straight to
 * pull(), while those from the serial device must first pass serialMayPaste(), which shares the
 * list of recent paste times and one timer with onSerialHeldOver(). The end of a paste comes back
 * later through onPasteFinished().
 */
#include "engine/clipboardbridge.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtlog.h"

#include <QClipboard>
#include <QTimer>

namespace {
const char kLogDataChanged[] = " ****** ClipboardEngine : data chaged notification arrived";
const char kLogDumping[] = "ClipboardEngine : dumping data to Virtual Drive";
const char kLogNoEngineCopy[] = "ClipboardEngine : Clipboard Virtual File is NULL ";
const char kLogPushing[] = "ClipboardEngine : pushing data to Virtual Drive";
const char kLogLoading[] = "ClipboardEngine : load data to Virtual Drive";
const char kLogNoEnginePaste[] = "ClipboardEngine : Vudived Ezarovaza File is NULL, exitig...";
const char kLogPulling[] = "ClipboardEngine : pulling data from Virtual Drive";
const char kLogHeldOver[] =
    "ClipboardEngine : the serial device offered %d packages within %d s; the newest is pasted in %lld ms";
const char kMsgHeldOver[] = "The serial device offers new data faster than %1 times in %2 seconds: the newest "
                            "data is pasted in %3 seconds";
} // namespace

ClipboardBridge::ClipboardBridge(QClipboard* clipboard, QObject* parent) : QObject(parent), m_clipboard(clipboard)
{
    // The times in m_serialPastes are milliseconds since this start, so changing the system time
    // does not move the window.
    m_clock.start();
    m_heldOver = new QTimer(this);
    m_heldOver->setSingleShot(true);
    connect(m_heldOver, &QTimer::timeout, this, &ClipboardBridge::onSerialHeldOver);
}

void ClipboardBridge::attach(VirtualClipboardFile* engine)
{
    detach();
    m_engine = engine;
    if (m_clipboard)
        connect(m_clipboard, &QClipboard::dataChanged, this, &ClipboardBridge::onClipboardDataChanged,
                Qt::UniqueConnection);
    if (engine) {
        connect(engine, &VirtualClipboardFile::packageArrived, this, &ClipboardBridge::onPackageArrived,
                Qt::UniqueConnection);
        connect(engine, &VirtualClipboardFile::pasteFinished, this, &ClipboardBridge::onPasteFinished,
                Qt::UniqueConnection);
    }
}

void ClipboardBridge::detach()
{
    if (m_clipboard)
        disconnect(m_clipboard, &QClipboard::dataChanged, this, &ClipboardBridge::onClipboardDataChanged);
    // Drops every connection from the engine to this object at once; the QPointer is null if the
    // engine was already destroyed.
    if (m_engine)
        disconnect(m_engine, nullptr, this, nullptr);
    m_engine = nullptr;
}

void ClipboardBridge::onClipboardDataChanged()
{
    LOG_DEBUG("%s", kLogDataChanged);
    LOG_DEBUG("%s", kLogDumping);
    if (!m_engine) {
        LOG_ERROR("%s", kLogNoEngineCopy);
        return;
    }
    LOG_DEBUG("%s", kLogPushing);
    m_engine->pushData(m_clipboard);
}

void ClipboardBridge::onPackageArrived(bool fromDrive)
{
    LOG_DEBUG("%s", kLogLoading);
    if (!m_engine) {
        LOG_DEBUG("%s", kLogNoEnginePaste);
        return;
    }
    // A drive package skips the check and so takes no place in the serial window.
    if (!fromDrive && !serialMayPaste())
        return;
    pull();
}

void ClipboardBridge::onSerialHeldOver()
{
    // The window is tested again because a timer may fire slightly early; the paste is then held
    // for the remaining time. Without an engine the test ends first and records no paste.
    if (m_engine && serialMayPaste())
        pull();
}

void ClipboardBridge::pull()
{
    LOG_DEBUG("%s", kLogPulling);
    m_engine->pullData(m_clipboard);
}

// Sliding window over the start times, oldest first. With pastes at 0, 1000, 2000, 3000 and 4000
// ms, a package at 5000 ms finds five entries and waits 30000 - 5000 = 25000 ms. At 30000 ms the
// entry 0 is exactly 30000 old and is removed, which frees a place.
bool ClipboardBridge::serialMayPaste()
{
    const qint64 now = m_clock.elapsed();
    while (!m_serialPastes.isEmpty() && now - m_serialPastes.first() >= kSerialWindowMs)
        m_serialPastes.removeFirst();
    if (m_serialPastes.size() < kSerialBurst) {
        m_serialPastes.append(now);
        return true;
    }
    // Held over: one paste of the newest package when the oldest of the
    // window leaves it; told when the hold begins.
    if (!m_heldOver->isActive()) {
        const qint64 wait = kSerialWindowMs - (now - m_serialPastes.first());
        LOG_WARNING(kLogHeldOver, kSerialBurst, kSerialWindowMs / 1000, static_cast<long long>(wait));
        // The seconds are rounded up, so a wait of 24001 ms is told as 25 and never as too short.
        emit customMessage(
            VirtualClipboardFile::MSG_WARNING,
            QString::fromLatin1(kMsgHeldOver).arg(kSerialBurst).arg(kSerialWindowMs / 1000).arg((wait + 999) / 1000));
        m_heldOver->start(int(wait));
    }
    return false;
}

void ClipboardBridge::onPasteFinished(bool fromDrive, bool pastedNow)
{
    if (pastedNow)
        emit pasted(fromDrive);
}
