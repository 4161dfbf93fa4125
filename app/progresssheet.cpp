#include "app/progresssheet.h"

#include "util/progresstime.h"

#include "ui_progresswindow.h"

#include <QCloseEvent>

#include <algorithm>

ProgressSheet::ProgressSheet(QWidget *window)
    : QDialog(window)
    , m_ui(std::make_unique<Ui::ProgressWindow>())
{
    m_ui->setupUi(this);
    // Not modal: a modal sheet would keep Ctrl+Q and the close button from reaching the window
    // (Qt drops close requests for a blocked window). The window disables its own controls.
    setWindowModality(Qt::NonModal);
    connect(m_ui->progressCancel, &QPushButton::clicked, this, &ProgressSheet::cancelRequested);
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &ProgressSheet::updateTime);
}

ProgressSheet::~ProgressSheet() = default;

void ProgressSheet::beginAnalyzing()
{
    m_ui->progressCancel->hide();
    m_ui->progressBar->setRange(0, 100);
    m_ui->progressBar->setValue(0);
    m_ui->progressTimeLBL->hide();
    m_ui->progressTitle->setText(QStringLiteral("Analyzing Video..."));
    show();
}

void ProgressSheet::setStillsMade(int count)
{
    m_ui->progressBar->setValue(std::clamp((count - 1) * 10, 0, 100));
}

void ProgressSheet::endAnalyzing()
{
    m_ui->progressBar->setValue(0);
    done(QDialog::Accepted);
    m_ui->progressCancel->show();
}

void ProgressSheet::beginResizing(bool knownDuration)
{
    m_ui->progressBar->setRange(0, knownDuration ? 100 : 0);
    m_ui->progressBar->setValue(0);
    m_percent.reset();
    m_ui->progressTitle->setText(QStringLiteral("Resizing Video..."));
    m_ui->progressCancel->show();
    m_ui->progressTimeLBL->show();
    m_clock.start();
    m_tick.start();
    updateTime();
    show();
}

void ProgressSheet::setPercent(double percent)
{
    m_percent = percent;
    m_ui->progressBar->setValue(int(std::clamp(percent, 0.0, 100.0)));
    updateTime();
}

void ProgressSheet::endResizing()
{
    m_tick.stop();
    m_clock.invalidate();
    m_ui->progressBar->setRange(0, 100);
    m_ui->progressBar->setValue(0);
    m_ui->progressCancel->hide();
    done(QDialog::Accepted);
}

void ProgressSheet::closeEvent(QCloseEvent *event)
{
    // The user's close button means cancel; a close by the application (a quit) goes through.
    if (!event->spontaneous()) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    if (m_ui->progressCancel->isVisible())
        emit cancelRequested();
}

void ProgressSheet::reject()
{
    // Escape: the sheet goes away only when its work ends.
    if (m_ui->progressCancel->isVisible())
        emit cancelRequested();
}

void ProgressSheet::updateTime()
{
    if (m_clock.isValid())
        m_ui->progressTimeLBL->setText(ProgressTime::text(m_clock.elapsed(), m_percent));
}
