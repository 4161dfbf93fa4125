#include "benchwindow.h"

#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include <cstdio>

#include <sys/resource.h>

namespace {
qint64 cpuNs(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    const auto ns = [](const timeval &t) { return qint64(t.tv_sec) * 1'000'000'000 + qint64(t.tv_usec) * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}
} // namespace

BenchWindow::BenchWindow()
    : m_sheet(m_delegate.progressWindow, m_meter)
{
    m_delegate.window->show();
    m_delegate.applicationDidFinishLaunching();
    m_meter.start();
    settle(200);
}

AppDelegate &BenchWindow::delegate()
{
    return m_delegate;
}

const StallMeter &BenchWindow::meter() const
{
    return m_meter;
}

void BenchWindow::settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

OpenRun BenchWindow::open(const QString &video)
{
    OpenRun run;
    const QMetaObject::Connection connection =
        QObject::connect(&m_delegate, &AppDelegate::videoOpened, &m_delegate, [&run](bool ok) { run.accepted = ok; });
    const qint64 own0 = cpuNs(RUSAGE_SELF);
    const qint64 tools0 = cpuNs(RUSAGE_CHILDREN);
    const qint64 t0 = m_meter.now();
    // openVideo returns once the video is loaded: the stills are made inside it.
    m_delegate.openVideo(QUrl::fromLocalFile(video));
    const qint64 t1 = m_meter.now();
    run.ownCpuNs = cpuNs(RUSAGE_SELF) - own0;
    run.toolsCpuNs = cpuNs(RUSAGE_CHILDREN) - tools0;
    QObject::disconnect(connection);
    settle(100);

    const qint64 probeEnd = m_sheet.lastShown() > t0 ? m_sheet.lastShown() : t1;
    run.totalNs = t1 - t0;
    run.probeNs = probeEnd - t0;
    const StallMeter::Stall stall = m_meter.longestStall({t0, t1}, {t0, probeEnd});
    run.stallNs = stall.latenessNs;
    run.stallEndNs = stall.endedAt - t0;
    run.probeStallNs = m_meter.longestStall({t0, probeEnd}).latenessNs;
    return run;
}

std::optional<ResizeRun> BenchWindow::resize(const QString &output, qint64 width, qint64 height)
{
    m_delegate.widthTF->setText(QString::number(width));
    m_delegate.heightTF->setText(QString::number(height));
    auto *panel = new QFileDialog(m_delegate.window, QStringLiteral("Save Resized Video"));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setDefaultSuffix(QStringLiteral("mp4"));
    panel->selectFile(output);
    if (panel->selectedFiles() != QStringList{output}) {
        std::fprintf(stderr, "plenmoor_bench: the save panel chose %s, not %s\n",
                     qPrintable(panel->selectedFiles().join(u',')), qPrintable(output));
        delete panel;
        return std::nullopt;
    }

    ResizeRun run;
    bool ended = false;
    QEventLoop loop;
    const QMetaObject::Connection connection =
        QObject::connect(&m_delegate, &AppDelegate::resizeFinished, &loop, [&](bool succeeded) {
            run.succeeded = succeeded;
            ended = true;
            loop.quit();
        });
    const qint64 t0 = m_meter.now();
    m_delegate.savePanelDidEnd(QDialog::Accepted, panel);
    if (!ended)
        loop.exec();
    const qint64 t2 = m_meter.now();
    QObject::disconnect(connection);
    panel->deleteLater();
    settle(100);
    // The completion alert would wait for a click.
    for (QMessageBox *box : m_delegate.window->findChildren<QMessageBox *>())
        box->close();
    settle(50);

    // The sheet closes right before the output is probed.
    const qint64 sheetClosed = m_sheet.lastHidden() > t0 ? m_sheet.lastHidden() : t2;
    run.runnerNs = sheetClosed - t0;
    run.totalNs = t2 - t0;
    const StallMeter::Stall stall = m_meter.longestStall({t0, t2}, {sheetClosed, t2});
    run.stallNs = stall.latenessNs;
    run.stallEndNs = stall.endedAt - t0;
    run.probeStallNs = m_meter.longestStall({sheetClosed, t2}).latenessNs;
    return run;
}
