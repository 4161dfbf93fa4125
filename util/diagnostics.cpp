#include "util/diagnostics.h"

#include <cstdio>

namespace Diagnostics {

namespace {
Capture *activeCapture = nullptr;
}

Capture::Capture()
    : m_previous(activeCapture)
{
    activeCapture = this;
}

Capture::~Capture()
{
    activeCapture = m_previous;
}

void printLine(const QString &text)
{
    // One line each, even when a file name in the text holds a line break.
    QString line = text;
    line.replace(u'\n', QStringLiteral("\\n")).replace(u'\r', QStringLiteral("\\r"));
    if (activeCapture) {
        activeCapture->m_lines.append(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace Diagnostics
