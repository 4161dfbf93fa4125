#include "recordingdesktop.h"

RecordingDesktop::RecordingDesktop(Calls *calls)
    : m_calls(calls)
{
}

void RecordingDesktop::openFile(const QString &path)
{
    m_calls->opened.append(path);
}

void RecordingDesktop::revealFile(const QUrl &url)
{
    m_calls->revealed.append(url);
}
