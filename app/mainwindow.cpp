#include "app/mainwindow.h"

#include "app/doubleslider.h"
#include "app/partslider.h"
#include "app/queuepanel.h"
#include "transcode/posterstills.h"
#include "util/fieldvalue.h"
#include "util/progresstime.h"
#include "views/imagedropview.h"
#include "views/viewstyling.h"

#include "ui_mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleValidator>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPromise>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr int emptyStill = 6;
constexpr int statusTimeoutMs = 5000;
const QString applicationName = QStringLiteral("Plenmoor");

QIcon themeIcon(const QString &name)
{
    return QIcon::fromTheme(name, QIcon(QStringLiteral(":/icons/%1.svg").arg(name)));
}
} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::MainWindow>())
{
    m_ui->setupUi(this);
    buildPosterSlider();
    ViewStyling::applyDynamicProperties(this);
    m_ui->openToolBarBTN->setIcon(themeIcon(QStringLiteral("document-open")));
    m_ui->saveBTN->setIcon(themeIcon(QStringLiteral("document-save")));
    m_ui->helpBTN->setIcon(themeIcon(QStringLiteral("help-contents")));
    m_ui->fileNameLBL->installEventFilter(this);
    // The label takes the panel's width and elides to it, rather than widening the panel.
    m_ui->fileNameLBL->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont name = m_ui->fileNameLBL->font();
    name.setBold(true);
    m_ui->fileNameLBL->setFont(name);
    // Room for the largest size the encoder takes, and no more: a wide field reads as a text box.
    for (QLineEdit *field : {m_ui->widthTF, m_ui->heightTF}) {
        field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);
        field->setMaxLength(6);
    }
    updateFileName();
    buildQueuePanel();
    // Megabytes with decimals, in the user's notation or with a point.
    m_ui->fitTF->setFixedWidth(m_ui->fitTF->fontMetrics().horizontalAdvance(QStringLiteral("00000.0")) + 16);
    m_ui->fitTF->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,5}([.,][0-9]{0,2})?")), m_ui->fitTF));
    connect(m_ui->fitCBX, &QCheckBox::clicked, this, [this](bool on) {
        m_ui->fitTF->setEnabled(on && m_canSave);
        emit fitToggled(on);
        if (on)
            m_ui->fitTF->setFocus(Qt::OtherFocusReason);
    });
    connect(m_ui->fitTF, &QLineEdit::textEdited, this, &MainWindow::fitLimitEdited);
    for (Encoder encoder : Encoders::all())
        m_ui->encoderCBX->addItem(Encoders::choiceText(encoder), Encoders::key(encoder));
    // Only the user's choice: showEncoder() sets the box without a word back.
    connect(m_ui->encoderCBX, &QComboBox::activated, this, [this](int index) {
        if (const std::optional<Encoder> encoder = Encoders::fromKey(m_ui->encoderCBX->itemData(index).toString()))
            emit encoderChosen(*encoder);
    });
    m_ui->queueFitTF->setFixedWidth(m_ui->fitTF->minimumWidth());
    m_ui->queueFitTF->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,5}([.,][0-9]{0,2})?")), m_ui->queueFitTF));
    connect(m_ui->queueFitCBX, &QCheckBox::clicked, this, [this](bool on) {
        m_ui->queueFitTF->setEnabled(on && !m_queueRunning);
        emit queueFitToggled(on);
        if (on)
            m_ui->queueFitTF->setFocus(Qt::OtherFocusReason);
    });
    connect(m_ui->queueFitTF, &QLineEdit::textEdited, this, &MainWindow::queueFitLimitEdited);
    m_ui->fitUseBTN->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_ui->sizePanelLayout->setAlignment(m_ui->fitUseBTN, Qt::AlignLeft);
    connect(m_ui->fitUseBTN, &QPushButton::clicked, this,
            [this] { emit suggestionTaken(m_offeredWidth, m_offeredHeight); });
    auto *rules = new QButtonGroup(this);
    rules->addButton(m_ui->rulePercentRB);
    rules->addButton(m_ui->ruleFitRB);
    // The controller keeps the rule and shows it back through showRule().
    connect(m_ui->ruleFitRB, &QRadioButton::toggled, this, &MainWindow::ruleChosen);

    connect(m_ui->openMenuBTN, &QAction::triggered, this, &MainWindow::openRequested);
    connect(m_ui->openToolBarBTN, &QAction::triggered, this, &MainWindow::openRequested);
    connect(m_ui->saveMenuBTN, &QAction::triggered, this, &MainWindow::saveRequested);
    connect(m_ui->saveBTN, &QAction::triggered, this, &MainWindow::saveRequested);
    connect(m_ui->helpBTN, &QAction::triggered, this, &MainWindow::helpRequested);
    connect(m_ui->helpMenuBTN, &QAction::triggered, this, &MainWindow::helpRequested);
    connect(m_ui->quitMenuBTN, &QAction::triggered, this, &MainWindow::quitRequested);
    // A window-modal panel or alert keeps the window's shortcuts from firing; Quit still has to.
    qApp->installEventFilter(this);
    connect(m_ui->proportionalCBX, &QCheckBox::clicked, this, &MainWindow::proportionalClicked);
    connect(m_ui->sizeSLDR, &DoubleSlider::userMoved, this, &MainWindow::sizeSliderMoved);
    watchField(m_ui->widthTF, &MainWindow::widthCommitted);
    watchField(m_ui->heightTF, &MainWindow::heightCommitted);
    connect(m_posterSlider, &QSlider::valueChanged, this, [this] {
        // The still is what the view shows now, not the frame at a handle.
        m_partFrameTime = -1;
        showPosterStill();
    });
    connect(m_posterSlider, &QSlider::valueChanged, this, &MainWindow::updateStillTime);
    connect(&m_decode, &QFutureWatcher<Decoded>::finished, this, [this] {
        if (m_decode.future().resultCount() == 0)
            return;
        const int n = std::exchange(m_decoding, 0);
        const QString path = std::exchange(m_decodingPath, QString());
        if (n != partFrameStill && n != m_posterSlider->value())
            return;
        const Decoded decoded = m_decode.result();
        m_showingStandIn = !path.isEmpty() && path == m_standInPath ? n : 0;
        m_ui->posterView->setImage(decoded.image, decoded.fitted);
        if (n != partFrameStill)
            emit posterShown(n);
    });
}

MainWindow::~MainWindow()
{
    m_decode.waitForFinished();
}

void MainWindow::buildPosterSlider()
{
    // The poster slider sits in the toolbar, between the file and help items.
    auto *box = new QWidget(this);
    // As wide as its contents: the spacer after it takes the rest, so the caption stays beside
    // the slider in a wide window.
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *layout = new QGridLayout(box);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setHorizontalSpacing(8);
    layout->setVerticalSpacing(0);
    auto *caption = new QLabel(QStringLiteral("Still:"), box);
    auto *slider = new DoubleSlider(Qt::Horizontal, box);
    // Eleven stills: a click picks the one under the pointer rather than stepping towards it.
    slider->setJumpsToClick(true);
    m_posterSlider = slider;
    m_posterSlider->setObjectName(QStringLiteral("posterPositionSlider"));
    m_posterSlider->setRange(1, PosterStills::stillCount);
    m_posterSlider->setSingleStep(1);
    m_posterSlider->setPageStep(1);
    m_posterSlider->setTickPosition(QSlider::TicksBelow);
    m_posterSlider->setTickInterval(1);
    m_posterSlider->setValue(emptyStill);
    m_posterSlider->setMinimumWidth(180);
    m_posterSlider->setMaximumWidth(320);
    m_posterSlider->setToolTip(QStringLiteral("Choose the still shown"));
    // The shown still's time in the video, "0:42 of 3:00".
    m_stillTime = new QLabel(box);
    m_stillTime->setObjectName(QStringLiteral("stillTimeLBL"));
    m_stillTime->hide();
    m_posterState = new QLabel(QStringLiteral("making preview…"), box);
    m_posterState->setObjectName(QStringLiteral("posterStateLBL"));
    m_posterState->hide();
    layout->addWidget(caption, 0, 0);
    layout->addWidget(m_posterSlider, 0, 1);
    layout->addWidget(m_stillTime, 0, 2);
    layout->addWidget(m_posterState, 0, 3);
    buildPartRow(layout, box);
    m_posterSliderItem = m_ui->toolBar->insertWidget(m_ui->helpBTN, box);
    m_posterSliderItem->setObjectName(QStringLiteral("posterPositionSliderTBI"));
    // Help sits at the far end of the toolbar.
    auto *spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_ui->toolBar->insertWidget(m_ui->helpBTN, spacer);
}

void MainWindow::buildPartRow(QGridLayout *layout, QWidget *box)
{
    // The stretch kept, under the stills: its handles move over the video's frames, and the view
    // shows the frame at a handle while it moves.
    auto *caption = new QLabel(QStringLiteral("Keep:"), box);
    m_partSlider = new PartSlider(box);
    m_partSlider->setObjectName(QStringLiteral("partSlider"));
    m_partSlider->setMinimumWidth(180);
    m_partSlider->setMaximumWidth(320);
    m_partSlider->setToolTip(
        QStringLiteral("The stretch of the video to keep: drag its ends, or press I and O to start "
                       "or end it at the frame shown"));
    caption->setBuddy(m_partSlider);
    // "0:12 – 1:47, 1:35 of 3:00".
    m_partText = new QLabel(box);
    m_partText->setObjectName(QStringLiteral("partLBL"));
    m_partReset = new QToolButton(box);
    m_partReset->setObjectName(QStringLiteral("partResetBTN"));
    m_partReset->setAutoRaise(true);
    layout->addWidget(caption, 1, 0);
    layout->addWidget(m_partSlider, 1, 1);
    layout->addWidget(m_partText, 1, 2);
    layout->addWidget(m_partReset, 1, 3);

    const auto action = [this](const char *name, const QString &text, const QKeySequence &keys) {
        auto *item = new QAction(text, this);
        item->setObjectName(QLatin1String(name));
        item->setShortcut(keys);
        item->setEnabled(false);
        addAction(item);
        return item;
    };
    m_partStart = action("partStartACT", QStringLiteral("Start Here"), QKeySequence(Qt::Key_I));
    m_partEnd = action("partEndACT", QStringLiteral("End Here"), QKeySequence(Qt::Key_O));
    m_partWhole = action("partWholeACT", QStringLiteral("Whole Video"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X));
    m_partWhole->setToolTip(
        QStringLiteral("Keep the whole video (%1)").arg(m_partWhole->shortcut().toString(QKeySequence::NativeText)));
    m_partReset->setDefaultAction(m_partWhole);
    connect(m_partStart, &QAction::triggered, this, [this] { setPartEnd(true); });
    connect(m_partEnd, &QAction::triggered, this, [this] { setPartEnd(false); });
    connect(m_partWhole, &QAction::triggered, this, [this] {
        m_partSlider->setPart(0, m_partSlider->frameCount());
        emitPart();
    });
    connect(m_partSlider, &PartSlider::userMoved, this, [this](PartSlider::Handle handle, int start, int end) {
        // The frame kept at that end: the first one, or the last.
        const int frame = handle == PartSlider::Handle::Start ? start : end - 1;
        m_shownFrame = frame;
        m_partFrameTime = frame * frameSeconds();
        emit partFrameWanted(m_partFrameTime);
        emitPart();
    });
    m_partSlider->setEnabled(false);
    m_partText->hide();
}

double MainWindow::frameSeconds() const
{
    return 1 / m_frameRate;
}

int MainWindow::frameAt(double seconds) const
{
    // The first frame at or after `seconds`, as a seek to it lands; a hair's rounding forgiven.
    return std::clamp(int(std::ceil(seconds * m_frameRate - 1e-6)), 0, m_partSlider->frameCount());
}

void MainWindow::setPartEnd(bool start)
{
    if (!m_partSlider->isEnabled())
        return;
    const int frames = m_partSlider->frameCount();
    const int shown = std::clamp(m_shownFrame, 0, frames - 1);
    // An end set before the start, or a start after the end, lets go of the other end, as in an
    // editor's marks.
    if (start)
        m_partSlider->setPart(shown, shown < m_partSlider->end() ? m_partSlider->end() : frames);
    else
        m_partSlider->setPart(shown + 1 > m_partSlider->start() ? m_partSlider->start() : 0, shown + 1);
    emitPart();
}

void MainWindow::emitPart()
{
    updatePartText();
    const int start = m_partSlider->start();
    const int end = m_partSlider->end();
    emit partEdited(start > 0 ? std::optional<double>(start * frameSeconds()) : std::nullopt,
                    end < m_partSlider->frameCount() ? std::optional<double>(end * frameSeconds()) : std::nullopt);
}

void MainWindow::showPart(std::optional<double> start, std::optional<double> end)
{
    const int frames = m_partSlider->frameCount();
    m_partSlider->setPart(start ? frameAt(*start) : 0, end ? frameAt(*end) : frames);
    updatePartText();
}

void MainWindow::showPartFrame(double seconds, const QString &path)
{
    if (seconds != m_partFrameTime || !m_partSlider->isEnabled())
        return;
    decode(partFrameStill, path);
}

void MainWindow::updatePartText()
{
    if (m_duration <= 0) {
        m_partText->clear();
        m_partText->hide();
        updatePartActions();
        return;
    }
    const double start = m_partSlider->start() * frameSeconds();
    // An end at the last frame is the video's own length: the frame grid may miss it.
    const bool toTheEnd = m_partSlider->end() >= m_partSlider->frameCount();
    const double end = toTheEnd ? m_duration : m_partSlider->end() * frameSeconds();
    const auto clock = [](double seconds) { return ProgressTime::clockText(std::lround(seconds)); };
    m_partText->setText(QStringLiteral("%1 – %2, %3 of %4")
                            .arg(clock(start), clock(end), clock(std::max(end - start, 0.0)), clock(m_duration)));
    m_partText->show();
    updatePartActions();
}

void MainWindow::updatePartActions()
{
    const bool usable = m_partSlider->isEnabled() && m_work == Work::None && m_mode == Mode::Single;
    m_partStart->setEnabled(usable);
    m_partEnd->setEnabled(usable);
    m_partWhole->setEnabled(usable && (m_partSlider->start() > 0 || m_partSlider->end() < m_partSlider->frameCount()));
}

void MainWindow::watchField(QLineEdit *field, void (MainWindow::*committed)(const QString &))
{
    // Return always commits; leaving the field only when the user changed its text, so that a
    // size the program showed (an odd input size) stays until it is edited.
    connect(field, &QLineEdit::editingFinished, this, [this, field, committed] {
        if (field->hasFocus() || field->isModified()) {
            field->setModified(false);
            emit(this->*committed)(field->text());
        }
    });
    // Digits only: a sign, a point or a letter is not taken, so the text stays a plain count.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), field));
    field->installEventFilter(this);
}

double MainWindow::sizeSliderMinimum() const
{
    return m_ui->sizeSLDR->minimum();
}

double MainWindow::sizeSliderMaximum() const
{
    return m_ui->sizeSLDR->maximum();
}

void MainWindow::resetControls()
{
    m_ui->inputLBL->setText(QStringLiteral("Input:"));
    setInputRange({});
    m_ui->widthTF->clear();
    m_ui->heightTF->clear();
    m_ui->sizePercentLBL->clear();
    m_inputFile.clear();
    updateFileName();
    m_ui->proportionalCBX->setEnabled(false);
    m_ui->sizeSLDR->setEnabled(false);
    m_ui->widthTF->setEnabled(false);
    m_ui->heightTF->setEnabled(false);
    m_ui->fitCBX->setEnabled(false);
    m_ui->fitTF->setEnabled(false);
    setEstimate(QString());
    setEncoderEstimates(QString());
    offerSize(0, 0);
    showSizeProblem(QString());
    m_posterSliderItem->setEnabled(false);
    m_posterSlider->setEnabled(false);
    {
        const QSignalBlocker blocker(m_posterSlider);
        m_posterSlider->setValue(emptyStill);
    }
    m_posterState->hide();
    m_duration = 0;
    m_partSlider->setEnabled(false);
    m_partSlider->setFrameCount(1);
    m_partFrameTime = -1;
    updateStillTime();
    updatePartText();
    // The last video's still goes too, also one still being decoded.
    m_decoding = 0;
    m_showingStandIn = 0;
    m_standInStill = 0;
    m_standInPath.clear();
    m_ui->posterView->setImage(QImage());
    m_ui->posterView->setPixmap(QPixmap());
    m_ui->posterView->setPlaceholderText(QStringLiteral("Drop a video here, or press %1")
                                             .arg(m_ui->openMenuBTN->shortcut().toString(QKeySequence::NativeText)));
    m_canSave = false;
    updateActions();
}

void MainWindow::enableControls(int still)
{
    m_ui->proportionalCBX->setEnabled(true);
    m_ui->sizeSLDR->setEnabled(true);
    m_ui->widthTF->setEnabled(true);
    m_ui->heightTF->setEnabled(true);
    m_ui->fitCBX->setEnabled(true);
    m_ui->fitTF->setEnabled(m_ui->fitCBX->isChecked());
    m_posterSliderItem->setEnabled(true);
    m_posterSlider->setEnabled(true);
    m_partSlider->setEnabled(true);
    {
        const QSignalBlocker blocker(m_posterSlider);
        m_posterSlider->setValue(still);
    }
    m_ui->posterView->setPlaceholderText(QString());
    m_partFrameTime = -1;
    showPosterStill();
    updatePartText();
    // The width is what a user changes first; the size shown next is selected (showSize).
    m_ui->widthTF->setFocus(Qt::OtherFocusReason);
}

void MainWindow::setInputSize(qint64 width, qint64 height)
{
    m_ui->inputLBL->setText(QStringLiteral("Input: %1 x %2").arg(width).arg(height));
    m_canSave = true;
    updateActions();
}

void MainWindow::setVideoDuration(double seconds, double framesPerSecond)
{
    m_duration = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    m_frameRate = std::isfinite(framesPerSecond) && framesPerSecond > 0 ? std::clamp(framesPerSecond, 1.0, 240.0) : 25;
    m_partSlider->setFrameCount(std::max(1, int(std::lround(m_duration * m_frameRate))));
    m_partSlider->setPageStep(std::max(1, int(std::lround(m_frameRate))));
    m_shownFrame = frameAt(m_posterSlider->value() * m_duration / (PosterStills::stillCount + 1));
    updateStillTime();
    updatePartText();
}

void MainWindow::updateStillTime()
{
    if (m_duration <= 0) {
        m_stillTime->clear();
        m_stillTime->hide();
        return;
    }
    // Still n is made at n twelfths of the duration (PosterStills::start).
    const double at = m_posterSlider->value() * m_duration / (PosterStills::stillCount + 1);
    m_stillTime->setText(
        QStringLiteral("%1 of %2")
            .arg(ProgressTime::clockText(std::lround(at)), ProgressTime::clockText(std::lround(m_duration))));
    m_stillTime->show();
}

void MainWindow::setInputRange(const QString &text)
{
    m_ui->dynamicRangeLBL->setText(text);
    m_ui->dynamicRangeLBL->setVisible(m_mode != Mode::Queue && !text.isEmpty());
}

void MainWindow::setInputFile(const QString &path)
{
    m_inputFile = path;
    setWindowFilePath(path);
    updateFileName();
}

void MainWindow::updateFileName()
{
    QLabel *label = m_ui->fileNameLBL;
    // A queue's title counts its videos.
    if (m_mode == Mode::Queue) {
        const int count = m_queuePanel->rowCount();
        const QString title = count == 1 ? QStringLiteral("1 video") : QStringLiteral("%1 videos").arg(count);
        setWindowTitle(QStringLiteral("%1 \u2014 %2").arg(title, applicationName));
        label->setText(title);
        label->setToolTip(QString());
        label->show();
        return;
    }
    if (m_inputFile.isEmpty()) {
        setWindowTitle(applicationName);
        label->clear();
        label->setToolTip(QString());
        label->hide();
        return;
    }
    const QString name = QFileInfo(m_inputFile).fileName();
    setWindowTitle(QStringLiteral("%1 \u2014 %2").arg(name, applicationName));
    // The start and the end of a long name tell most: the end carries the type.
    label->setText(label->fontMetrics().elidedText(name, Qt::ElideMiddle, label->contentsRect().width()));
    label->setToolTip(QDir::toNativeSeparators(m_inputFile));
    label->show();
}

void MainWindow::setPosterMessage(const QString &text)
{
    m_ui->posterView->setMessage(text);
}

void MainWindow::showStatus(const QString &text)
{
    statusBar()->showMessage(text, statusTimeoutMs);
}

void MainWindow::setWork(Work work)
{
    m_work = work;
    m_ui->sizePanel->setEnabled(work == Work::None);
    m_ui->toolBar->setEnabled(work == Work::None);
    m_ui->posterView->setAcceptDrops(work != Work::Resizing);
    updateActions();
}

void MainWindow::updateActions()
{
    // A queue that runs leaves the window free but for starting another.
    const bool free = m_work == Work::None && !m_queueRunning;
    const bool saveable = m_canSave && free && (m_mode == Mode::Queue || m_sizeProblem.isEmpty());
    m_ui->saveBTN->setEnabled(saveable);
    m_ui->saveMenuBTN->setEnabled(saveable);
    m_ui->openMenuBTN->setEnabled(free);
    m_ui->openToolBarBTN->setEnabled(free);
    // Help stays while a queue runs: the window is still in the user's hands.
    m_ui->helpBTN->setEnabled(m_work == Work::None);
    m_ui->helpMenuBTN->setEnabled(m_work == Work::None);
    updatePartActions();
}

void MainWindow::showSize(const SizeState &state)
{
    // With nothing loaded the model's 0 x 0 is no size to show.
    const QString widthText = m_canSave ? state.widthText : QString();
    const QString heightText = m_canSave ? state.heightText : QString();
    // Unchanged text is left alone, so a click does not lose the cursor it placed. New text in
    // the field that has the keyboard is selected, so that typing replaces it.
    for (auto [field, text] : {std::pair{m_ui->widthTF, widthText}, std::pair{m_ui->heightTF, heightText}}) {
        if (field->text() == text)
            continue;
        field->setText(text);
        // The window's focus field also while the window is not active (under a sheet).
        if (field == focusWidget())
            field->selectAll();
    }
    m_ui->proportionalCBX->setChecked(state.proportional);
    m_ui->sliderTitleLBL->setText(SizeModel::title(state.mode));
    m_ui->sizeSLDR->setDoubleValue(state.slider);
    showPercent(state);
}

void MainWindow::showPercent(const SizeState &state)
{
    // A queue's percentage is of each input: the slider's own value.
    if (m_mode == Mode::Queue) {
        m_ui->sizePercentLBL->setText(QStringLiteral("%1 %").arg(QLocale().toString(state.slider, 'f', 1)));
        return;
    }
    // The size a resize would use, not the slider's position: the slider stops at its ends and
    // moves in whole steps. The dimension is the one the slider drives.
    const bool height = state.mode == SliderMode::Height;
    const qint64 input = height ? state.originalHeight : state.originalWidth;
    if (!m_canSave || input <= 0) {
        m_ui->sizePercentLBL->clear();
        return;
    }
    const qint64 output = FieldValue::integerValue(height ? state.heightText : state.widthText);
    const double percent = double(output) / double(input) * 100;
    m_ui->sizePercentLBL->setText(QStringLiteral("%1 %").arg(QLocale().toString(percent, 'f', 1)));
}

void MainWindow::focusField(SizeField field)
{
    if (field == SizeField::Width)
        m_ui->widthTF->setFocus(Qt::OtherFocusReason);
    else if (field == SizeField::Height)
        m_ui->heightTF->setFocus(Qt::OtherFocusReason);
}

void MainWindow::setStillsFolder(const QString &folder)
{
    m_stillsFolder = folder;
}

void MainWindow::beginStills()
{
    m_readyStills.clear();
    m_standInStill = 0;
    m_standInPath.clear();
    m_makingStills = true;
    updatePosterState();
}

void MainWindow::stillReady(int n)
{
    m_readyStills.insert(n);
    if (n == m_posterSlider->value() && m_posterSlider->isEnabled())
        showPosterStill();
    updatePosterState();
}

void MainWindow::showStandIn(int n, const QString &path)
{
    m_standInStill = n;
    m_standInPath = path;
    if (n == m_posterSlider->value() && m_posterSlider->isEnabled())
        showPosterStill();
}

void MainWindow::endStills()
{
    m_makingStills = false;
    updatePosterState();
}

void MainWindow::showPosterStill()
{
    const int n = m_posterSlider->value();
    // I and O take the still's frame: the first at or after its time.
    m_shownFrame = frameAt(n * m_duration / (PosterStills::stillCount + 1));
    updatePosterState();
    QString path = m_stillsFolder.isEmpty() ? QString() : PosterStills::stillPath(m_stillsFolder, n);
    if (m_makingStills && !m_readyStills.contains(n)) {
        if (n != m_standInStill) {
            // Shown once it is made.
            m_decoding = 0;
            m_showingStandIn = 0;
            m_ui->posterView->setImage(QImage());
            return;
        }
        path = m_standInPath;
    }
    if (m_decoding == n && m_decodingPath == path)
        return;
    if (m_showingStandIn == n && path == m_standInPath && m_decoding == 0)
        return;
    decode(n, path);
}

void MainWindow::decode(int n, const QString &path)
{
    // Let go of the shown still before decoding the next: a 4K still is 32 MiB, and two at once
    // were most of the window's peak. Decoded off this thread, which a 4K still would hold up. A
    // stand-in stays up until its still replaces it.
    if (m_showingStandIn != n) {
        m_showingStandIn = 0;
        m_ui->posterView->setImage(QImage());
    }
    m_decoding = n;
    m_decodingPath = path;
    auto promise = std::make_shared<QPromise<Decoded>>();
    m_decode.setFuture(promise->future());
    promise->start();
    const QSize viewSize =
        (QSizeF(m_ui->posterView->contentsRect().size()) * m_ui->posterView->devicePixelRatioF()).toSize();
    QThreadPool::globalInstance()->start([promise, path, viewSize] {
        Decoded decoded;
        if (!path.isEmpty())
            decoded.image = QImage(path);
        if (!decoded.image.isNull() && !viewSize.isEmpty()) {
            const QSize fitted = decoded.image.size().scaled(viewSize, Qt::KeepAspectRatio);
            decoded.fitted = decoded.image.scaled(fitted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        promise->addResult(decoded);
        promise->finish();
    });
}

void MainWindow::updatePosterState()
{
    const bool waiting = m_makingStills && m_posterSlider->isEnabled()
                         && !m_readyStills.contains(m_posterSlider->value());
    m_posterState->setVisible(waiting);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ui->fileNameLBL && event->type() == QEvent::Resize && !m_inputFile.isEmpty())
        updateFileName();
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (m_ui->quitMenuBTN->shortcut().matches(QKeySequence(key->keyCombination())) == QKeySequence::ExactMatch) {
            emit quitRequested();
            return true;
        }
    }
    // Focus given by the window (after an open, or by the check box) selects the size, as the
    // Tab key does: typing replaces it. A click places the cursor instead.
    if ((watched == m_ui->widthTF || watched == m_ui->heightTF) && event->type() == QEvent::FocusIn
        && static_cast<QFocusEvent *>(event)->reason() == Qt::OtherFocusReason)
        static_cast<QLineEdit *>(watched)->selectAll();
    // A primary-button click on a size field; the field still gets the click.
    if ((watched == m_ui->widthTF || watched == m_ui->heightTF) && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const auto *field = static_cast<QWidget *>(watched);
        if (mouse->button() == Qt::LeftButton && field->rect().contains(mouse->position().toPoint()))
            emit fieldClicked(watched == m_ui->widthTF ? SizeField::Width : SizeField::Height);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The controller decides: it may ask first while a resize runs, and it ends the application.
    event->ignore();
    emit quitRequested();
}

void MainWindow::setEstimate(const QString &text)
{
    m_estimateText = text;
    m_ui->estimateLBL->setText(text);
    m_ui->estimateLBL->setVisible(!text.isEmpty() && m_mode == Mode::Single);
    updateSaveToolTip();
}

void MainWindow::updateSaveToolTip()
{
    if (m_mode == Mode::Queue) {
        m_ui->saveBTN->setToolTip(QStringLiteral("Resize every video in the list"));
        return;
    }
    // A disabled button's tooltip still shows: it is the one place that says why.
    if (!m_sizeProblem.isEmpty()) {
        m_ui->saveBTN->setToolTip(QStringLiteral("Nothing can be saved at this size: ") + m_sizeProblem);
        return;
    }
    const QString save = QStringLiteral("Save the resized video");
    m_ui->saveBTN->setToolTip(m_estimateText.isEmpty() ? save : save + QStringLiteral(" (") + m_estimateText + u')');
}

void MainWindow::offerSize(qint64 width, qint64 height)
{
    const bool offered = width > 0 && height > 0 && m_mode == Mode::Single;
    m_offeredWidth = offered ? width : 0;
    m_offeredHeight = offered ? height : 0;
    m_ui->fitUseBTN->setText(offered ? QStringLiteral("Use %1 x %2").arg(width).arg(height) : QString());
    m_ui->fitUseBTN->setVisible(offered);
}

void MainWindow::showSizeProblem(const QString &text)
{
    m_sizeProblem = m_mode == Mode::Single ? text : QString();
    m_ui->sizeProblemLBL->setText(m_sizeProblem);
    m_ui->sizeProblemLBL->setVisible(!m_sizeProblem.isEmpty());
    updateSaveToolTip();
    updateActions();
}

void MainWindow::showEncoder(Encoder encoder)
{
    m_ui->encoderCBX->setCurrentIndex(m_ui->encoderCBX->findData(Encoders::key(encoder)));
}

void MainWindow::setEncoderEstimates(const QString &text)
{
    m_ui->encoderEstimatesLBL->setText(text);
    m_ui->encoderEstimatesLBL->setVisible(!text.isEmpty() && m_mode == Mode::Single);
}

void MainWindow::showFit(bool on, const QString &limitText)
{
    m_ui->fitCBX->setChecked(on);
    if (m_ui->fitTF->text() != limitText)
        m_ui->fitTF->setText(limitText);
    m_ui->fitTF->setEnabled(on && m_ui->fitCBX->isEnabled());
}

void MainWindow::buildQueuePanel()
{
    // The queue sits under the poster, which then shows the selected row's still.
    m_queuePanel = new QueuePanel(this);
    m_queuePanel->hide();
    auto *column = new QVBoxLayout;
    column->setSpacing(10);
    const int at = m_ui->centralLayout->indexOf(m_ui->posterView);
    m_ui->centralLayout->removeWidget(m_ui->posterView);
    column->addWidget(m_ui->posterView, 3);
    column->addWidget(m_queuePanel, 2);
    m_ui->centralLayout->insertLayout(at, column, 3);

    connect(m_queuePanel, &QueuePanel::rowSelected, this, &MainWindow::queueRowSelected);
    connect(m_queuePanel, &QueuePanel::cancelRowRequested, this, &MainWindow::cancelRowRequested);
    connect(m_queuePanel, &QueuePanel::cancelAllRequested, this, &MainWindow::cancelAllRequested);
    connect(m_queuePanel, &QueuePanel::filesDropped, this, &MainWindow::queueFilesDropped);
    connect(m_queuePanel, &QueuePanel::rowCountChanged, this, [this] {
        updateFileName();
        updateActions();
    });
}

void MainWindow::setMode(Mode mode)
{
    m_mode = mode;
    const bool queue = mode == Mode::Queue;
    m_queuePanel->setVisible(queue);
    m_ui->ruleGroup->setVisible(queue);
    m_ui->inputLBL->setVisible(!queue);
    m_ui->dynamicRangeLBL->setVisible(!queue && !m_ui->dynamicRangeLBL->text().isEmpty());
    m_ui->proportionalCBX->setVisible(!queue);
    m_ui->fitBox->setVisible(!queue);
    m_ui->estimateLBL->setVisible(!queue && !m_ui->estimateLBL->text().isEmpty());
    m_ui->encoderEstimatesLBL->setVisible(!queue && !m_ui->encoderEstimatesLBL->text().isEmpty());
    m_ui->saveBTN->setText(queue ? QStringLiteral("Resize All") : QStringLiteral("Save"));
    m_ui->saveMenuBTN->setText(queue ? QStringLiteral("&Resize All…") : QStringLiteral("&Save…"));
    // The one video's offer and size problem are not the queue's.
    if (queue) {
        offerSize(0, 0);
        showSizeProblem(QString());
    }
    updateSaveToolTip();
    // The poster still stays for the selected row; the stills of one video do not.
    m_posterSliderItem->setVisible(!queue);
    if (queue) {
        m_inputFile.clear();
        m_ui->posterView->setPlaceholderText(QString());
        m_canSave = true;
        m_ui->sizeSLDR->setEnabled(true);
    } else {
        m_queueRunning = false;
        m_queuePanel->setRunning(false);
        m_ui->encoderCBX->setEnabled(true);
    }
    updateFileName();
    updateActions();
}

void MainWindow::showRule(bool fitWithin)
{
    {
        const QSignalBlocker blocker(m_ui->ruleFitRB);
        m_ui->ruleFitRB->setChecked(fitWithin);
        m_ui->rulePercentRB->setChecked(!fitWithin);
    }
    if (m_mode != Mode::Queue)
        return;
    const bool editable = !m_queueRunning;
    m_ui->widthTF->setEnabled(editable && fitWithin);
    m_ui->heightTF->setEnabled(editable && fitWithin);
    m_ui->sizeSLDR->setEnabled(editable && !fitWithin);
    m_ui->rulePercentRB->setEnabled(editable);
    m_ui->ruleFitRB->setEnabled(editable);
    m_ui->queueFitCBX->setEnabled(editable);
    m_ui->queueFitTF->setEnabled(editable && m_ui->queueFitCBX->isChecked());
}

void MainWindow::setQueueModel(QueueModel *model)
{
    m_queuePanel->setModel(model);
}

int MainWindow::selectedQueueRow() const
{
    return m_queuePanel->selectedRow();
}

void MainWindow::setQueueRunning(bool running)
{
    m_queueRunning = running;
    m_ui->sizePanel->setEnabled(true);
    // The rows under way keep the encoder they started with; so do the rest of the run.
    m_ui->encoderCBX->setEnabled(!running);
    m_ui->posterView->setAcceptDrops(!running);
    m_queuePanel->setRunning(running);
    updateActions();
}

void MainWindow::showQueueFit(bool on, const QString &limitText)
{
    m_ui->queueFitCBX->setChecked(on);
    if (m_ui->queueFitTF->text() != limitText)
        m_ui->queueFitTF->setText(limitText);
    m_ui->queueFitTF->setEnabled(on && m_ui->queueFitCBX->isEnabled());
}

void MainWindow::showQueueProgress(std::optional<double> percent, const QString &text)
{
    m_queuePanel->showProgress(percent, text);
}

void MainWindow::showQueueNote(const QString &text)
{
    m_queuePanel->showNote(text);
}

void MainWindow::showQueueStill(const QImage &image, const QString &placeholder)
{
    m_decoding = 0;
    m_showingStandIn = 0;
    m_ui->posterView->setImage(image);
    m_ui->posterView->setPlaceholderText(image.isNull() ? placeholder : QString());
}
