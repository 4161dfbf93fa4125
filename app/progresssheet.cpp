#include "app/progresssheet.h"

#include "util/progresstime.h"

#include "ui_progresswindow.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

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
    m_stallTick.setInterval(250);
    connect(&m_stallTick, &QTimer::timeout, this, &ProgressSheet::updateStall);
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
    putAway();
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
    m_sinceOutput.start();
    m_stallTick.start();
    m_ui->progressStallLBL->hide();
    updateTime();
    show();
}

void ProgressSheet::setResizeFiles(const QString &inputPath, const QString &outputPath)
{
    m_inputPath = inputPath;
    m_outputPath = outputPath;
    updateDetail();
}

void ProgressSheet::setPass(int pass, int passes)
{
    m_pass = pass;
    m_passes = passes;
    updateDetail();
}

void ProgressSheet::updateDetail()
{
    QLabel *label = m_ui->progressDetailLBL;
    QStringList lines;
    if (!m_inputPath.isEmpty()) {
        const QFileInfo output(m_outputPath);
        lines << QStringLiteral("“%1” to “%2”").arg(QFileInfo(m_inputPath).fileName(), output.fileName());
        // A long folder keeps its start and its end, which tell most; the whole is in the tooltip.
        const QString folder = QDir::toNativeSeparators(output.absolutePath());
        const int room = label->fontMetrics().averageCharWidth() * 60;
        lines << QStringLiteral("in %1").arg(label->fontMetrics().elidedText(folder, Qt::ElideMiddle, room));
        label->setToolTip(QDir::toNativeSeparators(m_outputPath));
    }
    if (m_passes > 1)
        lines << QStringLiteral("pass %1 of %2").arg(m_pass).arg(m_passes);
    label->setText(lines.join(u'\n'));
    label->setVisible(!lines.isEmpty());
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
    m_stallTick.stop();
    m_sinceOutput.invalidate();
    m_ui->progressStallLBL->hide();
    // The question is moot once the resize has ended.
    if (m_cancelQuestion)
        m_cancelQuestion->close();
    m_ui->progressBar->setRange(0, 100);
    m_ui->progressBar->setValue(0);
    m_ui->progressCancel->hide();
    m_inputPath.clear();
    m_outputPath.clear();
    m_pass = m_passes = 0;
    updateDetail();
    putAway();
}

void ProgressSheet::putAway()
{
    // The keyboard goes back to the window: not every desktop hands it back when a sheet goes.
    const bool active = isActiveWindow();
    done(QDialog::Accepted);
    if (active && parentWidget() && parentWidget()->window()->isVisible())
        parentWidget()->window()->activateWindow();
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
    // Escape: the sheet goes away only when its work ends. A key pressed by mistake must not throw
    // away a long resize, so that one asks first.
    if (!m_ui->progressCancel->isVisible() || m_cancelQuestion)
        return;
    if (m_clock.isValid() && m_clock.elapsed() >= m_confirmCancelAfterMs)
        askToCancel();
    else
        emit cancelRequested();
}

void ProgressSheet::askToCancel()
{
    auto *box = new QMessageBox(QMessageBox::Question, windowTitle(), QStringLiteral("Cancel the resize?"),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("cancelQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *keep = box->addButton(QStringLiteral("Keep Resizing"), QMessageBox::RejectRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel Resize"), QMessageBox::DestructiveRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (m_clock.isValid())
            emit cancelRequested();
    });
    m_cancelQuestion = box;
    // Never exec(): the resize's signals, and a quit, must go on arriving while it asks.
    box->open();
}

void ProgressSheet::setStallAfterMs(int ms)
{
    m_stallAfterMs = std::max(0, ms);
}

void ProgressSheet::setConfirmCancelAfterMs(int ms)
{
    m_confirmCancelAfterMs = std::max(0, ms);
}

void ProgressSheet::noteToolOutput()
{
    if (!m_sinceOutput.isValid())
        return;
    m_sinceOutput.restart();
    m_ui->progressStallLBL->hide();
}

void ProgressSheet::updateStall()
{
    if (!m_sinceOutput.isValid())
        return;
    const qint64 quiet = m_sinceOutput.elapsed();
    if (quiet < m_stallAfterMs) {
        m_ui->progressStallLBL->hide();
        return;
    }
    const qint64 seconds = quiet / 1000;
    m_ui->progressStallLBL->setText(
        QStringLiteral("No progress for %1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0')));
    m_ui->progressStallLBL->show();
}

void ProgressSheet::updateTime()
{
    if (m_clock.isValid())
        m_ui->progressTimeLBL->setText(ProgressTime::text(m_clock.elapsed(), m_percent));
}
