#pragma once
// A copy to the drive runs on the engine's copy thread: pushData answers
// that it started. push() gives the answer pushData gave when it did all
// the work itself: false when the copy was refused or failed, true once a
// package is written, or, for files, once their copy job is under way.
#include "engine/virtualclipboardfile.h"

#include <QClipboard>
#include <QSignalSpy>
#include <QtTest>

namespace testsupport {

// How the copy with this id ended, by a spy on copyEnded: 1 whole, 0 not
// whole, -1 not ended yet.
inline int copyEnd(const QSignalSpy& ended, int id)
{
    for (const QList<QVariant>& args : ended) {
        if (args.at(0).toInt() == id)
            return args.at(1).toBool() ? 1 : 0;
    }
    return -1;
}

inline bool push(VirtualClipboardFile* engine, QClipboard* clipboard, int waitMs = 120000)
{
    QSignalSpy ended(engine, &VirtualClipboardFile::copyEnded);
    QSignalSpy started(engine, &VirtualClipboardFile::startDriveWrite);
    const int before = engine->latestCopyId();
    if (!engine->pushData(clipboard))
        return false;
    const int id = engine->latestCopyId();
    if (id == before)
        return true; // not a copy to the drive: done when pushData returned
    const auto outcome = [&ended, id] { return copyEnd(ended, id); };
    // Only the latest copy reports its job's start.
    if (!QTest::qWaitFor([&] { return outcome() >= 0 || !started.isEmpty(); }, waitMs))
        return false;
    return outcome() != 0;
}

} // namespace testsupport
