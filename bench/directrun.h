#pragma once

#include <QString>
#include <QStringList>

// A tool run straight from the driver, the way a shell would run it: no Qt in between, all three
// standard streams on the null device. The baseline the application's own runs are held against.
namespace DirectRun {

struct Result
{
    bool started = false;
    int exitCode = -1; // -1 when it did not exit normally
    qint64 elapsedNs = 0;
};

Result run(const QString &program, const QStringList &arguments);

} // namespace DirectRun
