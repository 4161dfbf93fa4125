#pragma once

#include "recordingdesktop.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class AppDelegate;
class QFileDialog;
class QMessageBox;
class QWidget;

// Driving the real window in tests.
namespace AppTest {

// A delegate started as main() starts it, with the build's own tools: window shown, launch
// finished. With `calls`, play and reveal are recorded there instead of reaching the desktop.
std::unique_ptr<AppDelegate> launch(const QString &temporaryBase, RecordingDesktop::Calls *calls = nullptr);

// openVideo on a local path; true when the video was loaded, false when it was refused.
bool open(AppDelegate &delegate, const QString &path);

// The shown alert or panel on `window`, or nullptr.
QMessageBox *visibleAlert(const QWidget *window);
QFileDialog *visiblePanel(const QWidget *window);

// Puts `path` into the shown panel and confirms it. When the file exists, the panel's own
// replace question comes up and is answered Yes. False when no panel is shown.
bool choose(const QWidget *window, const QString &path);

// Clicks the button `title` of `box`; false when it has none.
bool clickButton(QMessageBox *box, const QString &title);

// A folder with the build's two tools linked into it, except `fakeName`, which becomes an
// executable shell script with `body`.
bool makeToolFolder(const QString &folder, const QString &fakeName, const QByteArray &body);

// A probe tool that prints `report` whatever it is asked.
QByteArray fixedReportScript(const QString &reportPath);

QByteArray fileBytes(const QString &path);
// The names in `folder`, hidden ones included.
QStringList entriesOf(const QString &folder);
bool processExists(qint64 pid);

} // namespace AppTest
