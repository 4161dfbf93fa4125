#pragma once

#include "apptest.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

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

    explicit SheetWatcher(const AppDelegate &delegate);

    QList<Shown> shown() const;
    // Called each time the sheet comes up, after it was noted.
    void onShown(std::function<void(const Shown &shown)> handler);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppTest::Controls m_controls;
    QList<Shown> m_shown;
    std::function<void(const Shown &)> m_handler;
};
