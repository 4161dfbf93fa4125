#pragma once

#include "app/appdelegate.h"

#include "eventmarks.h"
#include "stallmeter.h"

#include <QString>

#include <optional>

struct OpenRun
{
    bool accepted = false;
    qint64 totalNs = 0;      // openVideo, from the call until it returns with the video loaded
    qint64 probeNs = 0;      // from the call until the sheet opens, which it does right after the probe
    qint64 stallNs = 0;      // longest lateness of the 10 ms timer, leaving out the probe
    qint64 stallEndNs = 0;   // where it ended, from the call
    qint64 probeStallNs = 0; // the probe's own
    qint64 ownCpuNs = 0;     // CPU time of this process (user + system), its threads included
    qint64 toolsCpuNs = 0;   // CPU time of the tools it ran and waited for
};

struct ResizeRun
{
    bool succeeded = false;
    qint64 runnerNs = 0;     // from the save panel's confirmation until the sheet closes
    qint64 totalNs = 0;      // until the end is handled: the output probed, the file in place
    qint64 stallNs = 0;      // longest lateness, leaving out the output's probe
    qint64 stallEndNs = 0;   // where it ended, from the confirmation
    qint64 probeStallNs = 0; // the output's probe and the completion
};

// The window as main() sets it up, offscreen, with a stall meter running on its event loop.
// open() and resize() go through the same handlers a user's open and save reach.
class BenchWindow final
{
public:
    BenchWindow();
    Q_DISABLE_COPY_MOVE(BenchWindow)

    AppDelegate &delegate();
    const StallMeter &meter() const;

    OpenRun open(const QString &video);
    // Fills the size fields, confirms a save panel on `output` and waits for the end.
    std::optional<ResizeRun> resize(const QString &output, qint64 width, qint64 height);

    // Runs the event loop for a while, so the timer can show how late it was.
    static void settle(int ms);

private:
    AppDelegate m_delegate;
    StallMeter m_meter;
    EventMarks m_sheet;
};
