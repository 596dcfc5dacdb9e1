#include "engine/clipboardbridge.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtlog.h"

#include <QClipboard>

namespace {
const char kLogDataChanged[] = " ****** ClipboardEngine : data chaged notification arrived";
const char kLogDumping[] = "ClipboardEngine : dumping data to Virtual Drive";
const char kLogNoEngineCopy[] = "ClipboardEngine : Clipboard Virtual File is NULL ";
const char kLogPushing[] = "ClipboardEngine : pushing data to Virtual Drive";
const char kLogLoading[] = "ClipboardEngine : load data to Virtual Drive";
const char kLogNoEnginePaste[] = "ClipboardEngine : Vudived Ezarovaza File is NULL, exitig...";
const char kLogPulling[] = "ClipboardEngine : pulling data from Virtual Drive";
} // namespace

ClipboardBridge::ClipboardBridge(QClipboard* clipboard, QObject* parent) : QObject(parent), m_clipboard(clipboard) {}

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

void ClipboardBridge::onPackageArrived()
{
    LOG_DEBUG("%s", kLogLoading);
    if (!m_engine) {
        LOG_DEBUG("%s", kLogNoEnginePaste);
        return;
    }
    LOG_DEBUG("%s", kLogPulling);
    m_engine->pullData(m_clipboard);
}

void ClipboardBridge::onPasteFinished(bool fromDrive, bool pastedNow)
{
    if (pastedNow)
        emit pasted(fromDrive);
}
