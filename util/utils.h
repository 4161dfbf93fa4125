#pragma once

#include <QString>
#include <QStringList>

class Utils final
{
public:
    Utils() = delete;

    // Texts of all whole matches of `pattern` in `text`, in order. A pattern
    // that does not compile prints "invalid regex: ..." and gives no matches.
    static QStringList matchesForRegex(const QString &pattern, const QString &text);

    // HH:MM:SS.FF as seconds; FF counts hundredths whatever its length.
    // Text not of that shape gives NaN.
    static double timeToSeconds(const QString &timeCode);

    // The text with no-break spaces, so that a size such as "46.4 MB" never breaks between its
    // number and its unit.
    static QString unbroken(QString text);
    // A byte count as the user reads it ("46.4 MB", SI units, the user's locale), unbroken.
    static QString byteSizeText(qint64 bytes);
};
