/*
 * Filters the progress window's events and, on each Show, copies the state of its controls into a
 * list before handing the newest entry to the handler. The event itself still reaches the window.
 */
#include "sheetwatcher.h"

#include "app/appdelegate.h"

#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

SheetWatcher::SheetWatcher(const AppDelegate &delegate)
    : m_controls(delegate)
{
    m_controls.progressWindow->installEventFilter(this);
}

QList<SheetWatcher::Shown> SheetWatcher::shown() const
{
    return m_shown;
}

void SheetWatcher::onShown(std::function<void(const Shown &)> handler)
{
    m_handler = std::move(handler);
}

bool SheetWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_controls.progressWindow && event->type() == QEvent::Show) {
        const AppTest::Controls &c = m_controls;
        // isHidden() tells whether the control itself was hidden, whatever the visibility of its
        // parents.
        m_shown.append({c.progressTitle->text(), !c.progressCancel->isHidden(), c.progressBar->minimum(),
                        c.progressBar->maximum(), c.progressBar->value(), !c.progressTimeLBL->isHidden(),
                        c.progressTimeLBL->text()});
        if (m_handler)
            m_handler(m_shown.constLast());
    }
    return QObject::eventFilter(watched, event);
}
