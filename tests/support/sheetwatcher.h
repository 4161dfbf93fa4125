#pragma once

#include <QList>
#include <QObject>
#include <QString>

class AppDelegate;

// Notes how the progress sheet looks each time it comes up.
class SheetWatcher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SheetWatcher)

public:
    struct Shown
    {
        QString title;
        bool cancelShown = false;
        int minimum = 0;
        int maximum = 0;
        int value = 0;
        bool timeShown = false;
        QString timeText;
    };

    explicit SheetWatcher(AppDelegate &delegate);

    QList<Shown> shown() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppDelegate &m_delegate;
    QList<Shown> m_shown;
};
