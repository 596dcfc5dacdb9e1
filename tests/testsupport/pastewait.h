#pragma once
// Pastes what waits on an engine's medium and waits for the end: the paste
// runs on the engine's worker, and the clipboard is set when it ends.
#include "engine/virtualclipboardfile.h"

#include <QClipboard>
#include <QSignalSpy>
#include <QtTest>

namespace testsupport {

// Starts the paste, spins the event loop until it ends and tells whether
// the clipboard received content. A paste that does not end within
// `timeoutMs` fails the test (and counts as not pasted).
inline bool pasteAndWait(VirtualClipboardFile& engine, QClipboard* clipboard, int timeoutMs = 120000)
{
    QSignalSpy finished(&engine, &VirtualClipboardFile::pasteFinished);
    // Pastes end in the order they started: this one is the first to end
    // after those already under way.
    const int ours = engine.pastesPending() + 1;
    engine.pullData(clipboard);
    if (!QTest::qWaitFor([&finished, ours] { return finished.count() >= ours; }, timeoutMs)) {
        QTest::qFail("the paste did not end in time", __FILE__, __LINE__);
        return false;
    }
    return finished.at(ours - 1).at(1).toBool();
}

} // namespace testsupport
