#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One bounded run of the probe tool: its standard output, or why there is none.
namespace ProbeRun {

struct Result
{
    bool ok = false;   // the tool started and exited within the time allowed
    QByteArray output; // everything it wrote to standard output
    QString errorText; // why ok is false, for the diagnostic line
};

// Runs `program` directly (no shell) and collects its standard output; standard
// error is left to the application's own. A run longer than `timeoutMs` is killed.
Result run(const QString &program, const QStringList &arguments, int timeoutMs);

} // namespace ProbeRun
