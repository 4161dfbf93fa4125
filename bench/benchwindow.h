#pragma once

#include "app/appdelegate.h"

#include "eventmarks.h"
#include "stallmeter.h"

#include <QString>

#include <functional>
#include <optional>

class FirstPicture;
class QEventLoop;

// Times from the call to openVideo, on the stall meter's clock; -1 when it did not happen.
struct OpenRun
{
    bool accepted = false;
    qint64 startedAt = 0;         // the call itself, on the meter's clock
    qint64 probeNs = -1;          // the sheet opens, right after the probe has been judged
    qint64 usableNs = -1;         // videoOpened(true): the controls are enabled
    qint64 firstPictureNs = -1;   // the poster view starts painting the new video's first still
    qint64 totalNs = -1;          // stillsFinished(): all eleven made
    qint64 stallNs = 0;           // longest lateness of the 10 ms timer over the whole open, probe included
    qint64 stallEndNs = 0;        // where it ended
    qint64 probeSpanStallNs = 0;  // the same while the probe ran
    qint64 firstPaintStallNs = 0; // the lateness of the tick that waited on the first picture's paint
    qint64 ownCpuNs = 0;          // CPU time of this process (user + system), its threads included
    qint64 toolsCpuNs = 0;        // CPU time of the tools it ran and reaped
};

struct ResizeRun
{
    bool succeeded = false;
    qint64 confirmedAt = 0; // the save panel's confirmation, on the meter's clock
    qint64 runnerNs = 0;    // from the save panel's confirmation until the transcoder's job has ended
    qint64 totalNs = 0;     // until resizeFinished: the output probed, the file in place, the sheet closed
    qint64 stallNs = 0;     // longest lateness over all of it, the output's probe included
    qint64 stallEndNs = 0;  // where it ended, from the confirmation
    qint64 transcoderPid = 0;
};

// The window as main() sets it up, offscreen, with a stall meter running on its event loop. Opens
// and resizes go through the controls and panels a user reaches, found by object name.
class BenchWindow final
{
public:
    enum class Until { Usable, StillsMade };

    // With `threadTimes`, the meter also reads the window thread's times at every tick.
    explicit BenchWindow(bool threadTimes = false);
    ~BenchWindow();
    Q_DISABLE_COPY_MOVE(BenchWindow)

    AppDelegate &delegate();
    QMainWindow *window() const;
    const StallMeter &meter() const;

    // Until::Usable returns once the controls are usable while the stills go on; finishOpen()
    // then waits for them and fills in the rest.
    OpenRun open(const QString &video, Until until = Until::StillsMade);
    void finishOpen(OpenRun &run);
    bool stillsMade() const;

    // Fills the size fields as typed, confirms the save panel on `output` and waits for the end.
    // `started` runs once the transcoder's child has been launched.
    std::optional<ResizeRun> resize(const QString &output, qint64 width, qint64 height,
                                    const std::function<void(qint64 pid)> &started = {});

    // Types `width` into the width field as a user does (the proportional height follows) and
    // gives the time that took on the window's thread; -1 when the field is not usable.
    qint64 typeWidth(qint64 width);

    // Runs the event loop for a while, so the timer can show how late it was.
    static void settle(int ms);

private:
    bool setSize(qint64 width, qint64 height);
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    void wake();

    AppDelegate m_delegate;
    StallMeter m_meter;
    EventMarks m_sheet;
    FirstPicture *m_picture;
    qint64 m_openedAt = -1;
    qint64 m_usableAt = -1;
    qint64 m_stillsAt = -1;
    std::optional<bool> m_accepted;
    qint64 m_own0 = 0;
    qint64 m_tools0 = 0;
    QEventLoop *m_waiting = nullptr;
    // Receives the delegate's signals; goes first, so nothing reaches a half-destroyed window.
    QObject m_context;
};
