/*
 * Logs each request at once and answers it through a zero timer, which carries the value `refuse`
 * had when the request was made.
 */
#include "recordingdesktop.h"

#include <QTimer>

RecordingDesktop::RecordingDesktop(Calls *calls)
    : m_calls(calls)
{ }

void RecordingDesktop::openFile(const QString &path, Done done)
{
    m_calls->opened.append(path);
    answer(std::move(done));
}

void RecordingDesktop::revealFile(const QUrl &url, Done done)
{
    m_calls->revealed.append(url);
    answer(std::move(done));
}

void RecordingDesktop::answer(Done done)
{
    QTimer::singleShot(0, &m_context, [done = std::move(done), taken = !m_calls->refuse] { done(taken); });
}
