#pragma once

class QProcess;

namespace ChildProcess {

// The child is killed when the thread that started it ends, so that no tool outlives the
// application, whatever way it dies. Call before start(), from the thread that lives as long as
// the application (the main thread): the kernel ties the signal to the forking thread.
// `smallPages` keeps the child and its own children off transparent huge pages, even where they
// ask for them.
void dieWithParent(QProcess &process, bool smallPages = false);

// Kills the child and waits for it `waitMs` at most, since one stuck in the kernel (a read from a
// share that stopped answering) outlives SIGKILL. True when it has ended; otherwise it is let go:
// its output is closed, it leaves its parent object and deletes itself once it ends, for
// QProcess's destructor would wait for it. The caller then must not delete it.
bool killWithoutWaiting(QProcess &process, int waitMs = 50);

// For the application's end, on the main thread: waits up to `waitMs` in all for the children that
// killWithoutWaiting let go there, and deletes those that have ended. Returns how many are still
// running; they stay let go.
int reapReleased(int waitMs);

} // namespace ChildProcess
