// The paste side of the engine's façade: takes what a paste needs from the
// GUI thread (the medium, the serial buffer and the filters) and hands the
// paste to its worker, which reads the direction policy; the clipboard is
// set when the worker is done (PasteRunner).
#include "engine/mediamonitor.h"
#include "engine/paste/pasterunner.h"
#include "engine/record/transferlog.h"
#include "engine/virtualclipboardfile.h"
#include "frame/cqtlog.h"

namespace {
const char kPulling[] = "Vudived Ezarovaza File : pulling general data";
const char kPullNoPaths[] =
    "Vudived Ezarovaza File : cannot retrieve drive paths, USB device unreacheable, trying COM...";
} // namespace

void VirtualClipboardFile::pullData(QClipboard* clipboard)
{
    LOG_DEBUG("%s", kPulling);
    PasteRequest request;
    if (m_media->isUsbPresent()) {
        request.root = m_media->driveRoot();
        if (request.root.isEmpty())
            LOG_ERROR("%s", kPullNoPaths);
    }
    if (request.root.isEmpty())
        request.serialBytes = m_media->serialPort()->receivedData();
    request.filters = m_filters;
    request.toClipboard = clipboard != nullptr;
    pasteRunner()->start(request, clipboard);
}

int VirtualClipboardFile::pastesPending() const
{
    return m_paste ? m_paste->pending() : 0;
}

PasteRunner* VirtualClipboardFile::pasteRunner()
{
    if (!m_paste) {
        // The pastes write to the same record as the copies.
        m_paste = new PasteRunner(m_log->path(), this);
        connect(m_paste, &PasteRunner::customMessage, this, &VirtualClipboardFile::customMessage);
        connect(m_paste, &PasteRunner::finished, this, &VirtualClipboardFile::pasteFinished);
    }
    return m_paste;
}
