#pragma once
// Worker threads that have not ended by their owner's end (held by a read
// that no flag can interrupt: a stalled file system or device) are left to
// end alone. Their QThread objects are deleted on the main thread once they
// have really ended, and the program's end knows how many are still running.
class QThread;

namespace LeftThreads {

// `thread` is left to end alone: nothing waits for it any more. Call from
// the thread that `thread` belongs to (the one that made it).
void leave(QThread* thread);

// Threads left by leave() that have not ended yet.
int running();

} // namespace LeftThreads
