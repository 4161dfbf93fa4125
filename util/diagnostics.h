#pragma once

#include <QString>
#include <QStringList>

// The application's diagnostics: single lines on standard output.
namespace Diagnostics {

// Line breaks inside `line` are written as \n and \r.
void printLine(const QString &line);

// While alive, lines are collected here instead of being printed.
class Capture final
{
public:
    Capture();
    ~Capture();
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    QStringList lines() const { return m_lines; }

private:
    friend void printLine(const QString &line);
    QStringList m_lines;
    Capture *m_previous;
};

} // namespace Diagnostics
