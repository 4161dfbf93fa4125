#pragma once

#include "util/sizemodel.h"

#include <QFutureWatcher>
#include <QImage>
#include <QMainWindow>
#include <QSet>
#include <QString>

#include <memory>

class QLabel;
class QLineEdit;

namespace Ui {
class MainWindow;
}

// The main window over its interface file. It keeps its controls to itself: what the user asks
// for comes out as signals, and the controller tells it what to show.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The size slider's range, which the size rules clamp to.
    double sizeSliderMinimum() const;
    double sizeSliderMaximum() const;

    // Nothing loaded: every control disabled, "Input: 0 x 0", the poster slider at 6; the poster
    // view keeps its image.
    void resetControls();
    // A video is loaded: the controls enabled, the poster slider at `still`, that still shown.
    void enableControls(int still);
    void setInputSize(qint64 width, qint64 height);
    // While a sheet is up the window takes no other work, but it can still be quit (the sheet is
    // not modal, so that Ctrl+Q and the close button reach the window) and, while analysing, a
    // dropped file is still taken.
    enum class Work { None, Analysing, Resizing };
    void setWork(Work work);
    void showSize(const SizeState &state);
    void focusField(SizeField field);

    // Where the stills are; they count as made once stillReady() has said so.
    void setStillsFolder(const QString &folder);
    // A new set of stills is being made: none is ready.
    void beginStills();
    void stillReady(int n);
    void endStills();

signals:
    void openRequested();
    void saveRequested();
    void helpRequested();
    // Ctrl+Q, the Quit command or the window's close button.
    void quitRequested();
    void fieldClicked(SizeField field);
    void widthCommitted(const QString &text);
    void heightCommitted(const QString &text);
    void proportionalClicked(bool on);
    void sizeSliderMoved(double percent);
    // The still at the poster slider's position is on screen (or, when its file is missing, the
    // view was emptied).
    void posterShown(int n);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildPosterSlider();
    void watchField(QLineEdit *field, void (MainWindow::*committed)(const QString &));
    void showPosterStill();
    void updatePosterState();
    void updateActions();

    std::unique_ptr<Ui::MainWindow> m_ui;
    class QSlider *m_posterSlider = nullptr;
    class QAction *m_posterSliderItem = nullptr;
    QLabel *m_posterState = nullptr;
    QString m_stillsFolder;
    QSet<int> m_readyStills;
    bool m_makingStills = false;
    bool m_canSave = false;
    Work m_work = Work::None;
    // The still being decoded for the view, off this thread.
    int m_decoding = 0;
    struct Decoded
    {
        QImage image;
        QImage fitted;
    };
    QFutureWatcher<Decoded> m_decode;
};
