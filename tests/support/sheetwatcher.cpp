#include "sheetwatcher.h"

#include "app/appdelegate.h"

#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

SheetWatcher::SheetWatcher(AppDelegate &delegate)
    : m_delegate(delegate)
{
    delegate.progressWindow->installEventFilter(this);
}

QList<SheetWatcher::Shown> SheetWatcher::shown() const
{
    return m_shown;
}

bool SheetWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_delegate.progressWindow && event->type() == QEvent::Show) {
        m_shown.append({m_delegate.progressTitle->text(), !m_delegate.progressCancel->isHidden(),
                        m_delegate.progressBar->minimum(), m_delegate.progressBar->maximum(),
                        m_delegate.progressBar->value(), !m_delegate.progressTimeLBL->isHidden(),
                        m_delegate.progressTimeLBL->text()});
    }
    return QObject::eventFilter(watched, event);
}
