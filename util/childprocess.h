#pragma once

class QProcess;

namespace ChildProcess {

// The child is killed when the thread that started it ends, so that no tool outlives the
// application, whatever way it dies. Call before start(), from the thread that lives as long as
// the application (the main thread): the kernel ties the signal to the forking thread.
void dieWithParent(QProcess &process);

} // namespace ChildProcess
