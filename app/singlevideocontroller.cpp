/*
 * Takes one video from its path to a resized file. open() has the file probed and its stills made,
 * finishLoading() makes the controls usable, edits of size and stretch go through
 * requestEstimate(), and startResize() hands the same kind of request to a ResizeSession. m_state
 * decides whether opening, editing and resizing are allowed, and signals from the opener, the
 * estimates and the session move it on. Estimates are held while stills are made or a resize runs,
 * so that these get the machine first. start() reads the remembered choices and belongs before the
 * first open().
 */
#include "app/singlevideocontroller.h"

#include "app/alert.h"
#include "app/mainwindow.h"
#include "app/progresssheet.h"
#include "transcode/fitlimit.h"
#include "transcode/fitplan.h"
#include "transcode/opener.h"
#include "transcode/posterstills.h"
#include "transcode/resizearguments.h"
#include "transcode/resizejob.h"
#include "transcode/resizesession.h"
#include "transcode/sizeestimate.h"
#include "util/diagnostics.h"
#include "util/fieldvalue.h"
#include "util/mediatools.h"
#include "util/progresstime.h"
#include "util/utils.h"

#include <QDir>
#include <QLocale>
#include <QSettings>

namespace {

// The last Fit in limit typed; the option itself starts off for every video.
constexpr char fitLimitKey[] = "fit/megabytes";
// The frame at a handle, as wide as the posters.
constexpr int partFrameWidth = 640;

} // namespace

SingleVideoController::SingleVideoController(MainWindow *window, ProgressSheet *sheet,
                                             std::function<QString()> stillsFolder, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_sheet(sheet)
    , m_stillsFolder(std::move(stillsFolder))
    , m_opener(new Opener(this))
    , m_size(window->sizeSliderMinimum(), window->sizeSliderMaximum())
    , m_partFrame(new PosterStills(this))
{
    connect(m_window, &MainWindow::partEdited, this, &SingleVideoController::partEdited);
    connect(m_window, &MainWindow::partFrameWanted, this, &SingleVideoController::partFrameWanted);
    // The position being made is cleared first, because makePartFrame() below sets it again. A
    // frame that ends after its video is no longer loaded is not shown, and a position asked for
    // in the meantime gets its run now.
    connect(m_partFrame, &PosterStills::finished, this, [this] {
        const double made = std::exchange(m_partFrameMaking, -1);
        if (made >= 0 && m_state == State::Loaded)
            m_window->showPartFrame(made, QDir(m_stillsFolder()).filePath(QStringLiteral("part-frame.png")));
        if (m_partFrameWanted >= 0)
            makePartFrame();
    });
    // Each encoder has its own job and its own stored result. The slots capture the encoder by
    // value, as they run long after this loop has ended.
    for (Encoder encoder : Encoders::all()) {
        auto *job = new SizeEstimate(this);
        estimateOf(encoder).job = job;
        job->setSampleFolder(m_stillsFolder);
        connect(job, &SizeEstimate::started, this, [this, encoder] {
            estimateOf(encoder).state = EstimateState::Running;
            showEstimate();
        });
        connect(job, &SizeEstimate::estimated, this,
                [this, encoder](qint64 bytes, qint64 width, qint64 height, qint64 low, qint64 high) {
                    EncoderEstimate &estimate = estimateOf(encoder);
                    estimate.state = EstimateState::Idle;
                    // The job reports a size but no stretch, so start and end are taken from the
                    // request. madeFor() compares them later, which keeps a figure for one stretch
                    // from being shown for another.
                    estimate.last = Estimate{bytes,
                                             width,
                                             height,
                                             low,
                                             high,
                                             {},
                                             estimate.requested.startSeconds,
                                             estimate.requested.endSeconds};
                    // This encoder has just become idle, which can free the others to run, or the
                    // chosen one to refine.
                    applyHolds();
                    showEstimate();
                });
        // The chosen encoder's second figure replaces its first in place: same line, same form.
        connect(job, &SizeEstimate::refined, this,
                [this, encoder](qint64 bytes, qint64 width, qint64 height, qint64 low, qint64 high) {
                    Estimate &last = estimateOf(encoder).last;
                    // A second figure for another size than the stored one is dropped: its bytes
                    // would otherwise stand beside the wrong width and height.
                    if (last.width != width || last.height != height)
                        return;
                    last.bytes = bytes;
                    last.low = low;
                    last.high = high;
                    showEstimate();
                });
        connect(job, &SizeEstimate::failed, this, [this, encoder](const QString &reason) {
            Diagnostics::printLine(SizeEstimate::failureText(reason));
            EncoderEstimate &estimate = estimateOf(encoder);
            estimate.state = EstimateState::Idle;
            // A failure is stored with its size and stretch and zero bytes. madeFor() then matches
            // it, so requestEstimate() does not repeat the same failing run, while a change of
            // size or stretch does ask again.
            estimate.last = Estimate{0,      estimate.requested.width,        estimate.requested.height,    0, 0,
                                     reason, estimate.requested.startSeconds, estimate.requested.endSeconds};
            applyHolds();
            showEstimate();
        });
    }
    connect(m_window, &MainWindow::encoderChosen, this, &SingleVideoController::encoderChosen);

    connect(m_window, &MainWindow::suggestionTaken, this, &SingleVideoController::sizeTaken);

    connect(m_sheet, &ProgressSheet::cancelRequested, this, [this] {
        if (m_session)
            m_session->cancel();
    });

    connect(m_opener, &Opener::probed, this, &SingleVideoController::probed);
    connect(m_opener, &Opener::firstPictureReady, this, &SingleVideoController::firstPictureReady);
    connect(m_opener, &Opener::stillFinished, this, &SingleVideoController::stillFinished);
    connect(m_opener, &Opener::stillsUnavailable, m_window, &MainWindow::setPosterMessage);
    connect(m_opener, &Opener::stillsFinished, this, [this] {
        // Without a private folder no still is made, and the start still never comes.
        if (m_state == State::Analysing)
            finishLoading();
        m_window->endStills();
        // The estimate's samples wait for the stills, which the user sees first.
        holdEstimates(isResizing());
        emit stillsFinished();
    });
}

SingleVideoController::~SingleVideoController()
{
    stop();
}

SingleVideoController::State SingleVideoController::state() const
{
    return m_state;
}

bool SingleVideoController::isOpening() const
{
    return m_state == State::Opening || m_state == State::Analysing;
}

bool SingleVideoController::isResizing() const
{
    return m_state == State::Resizing;
}

void SingleVideoController::start()
{
    m_window->setStillsFolder(m_stillsFolder());
    // The present text is the default, so it stays when no limit has been saved.
    m_fitText = QSettings().value(QLatin1String(fitLimitKey), m_fitText).toString();
    m_encoder = Encoders::remembered();
    m_window->showEncoder(m_encoder);
    m_window->showFit(m_fitOn, m_fitText);
    m_window->resetControls();
    m_size.reset();
    applySize();
}

// While a file is opening, only the latest path waits: asking for B and then C while A opens gives
// A and then C. openEnded() takes the waiting path up. When stopped or resizing, the request is
// dropped.
void SingleVideoController::open(const QString &path)
{
    if (m_state == State::Stopped || m_state == State::Resizing)
        return;
    if (isOpening()) {
        m_nextOpen = path;
        return;
    }
    openFile(path);
}

// Empties the window without sending opened(). The encoder and the limit text are kept for the
// next video.
void SingleVideoController::unload()
{
    m_opener->stop();
    cancelEstimates();
    m_record.reset();
    m_state = State::Empty;
    resetWindow();
}

void SingleVideoController::stop()
{
    // Set first, so that signals sent while the parts below shut down find the state Stopped: no
    // frame is shown and openEnded() opens nothing more.
    m_state = State::Stopped;
    m_nextOpen.clear();
    cancelEstimates();
    m_partFrame->stop();
    m_partFrameWanted = m_partFrameMaking = -1;
    if (m_session) {
        m_session->stop();
        // Deleted at once, since deleteLater() needs an event loop, which may be ending at quit.
        delete m_session.data();
    }
    m_opener->stop();
}

void SingleVideoController::resetWindow()
{
    // The stretch kept is this video's: the next starts whole.
    m_partStart = m_partEnd = std::nullopt;
    m_partFrame->stop();
    // -1 means none for both. A late end of the old video's frame then shows nothing and starts
    // nothing.
    m_partFrameWanted = m_partFrameMaking = -1;
    m_window->resetControls();
    m_window->setPosterMessage(QString());
    m_size.reset();
}

// ---------------------------------------------------------------- opening

void SingleVideoController::openFile(const QString &path)
{
    // Kept for the refusal message, and as the fallback where the probe gives no full path.
    m_path = path;
    m_state = State::Opening;
    // Results are matched by size and stretch, not by file, so an old one would pass for a new
    // video with the same frame size.
    for (EncoderEstimate &estimate : m_estimates)
        estimate.last = {};
    // Each video starts from its own size, and Fit in with it: both are choices about this output.
    // Only the limit typed stays, so that Fit in is one click away; one rule for many videos is
    // the queue's.
    m_fitOn = false;
    m_window->showFit(m_fitOn, m_fitText);
    resetWindow();
    // In the state Opening this cancels the estimates and clears their lines and the size problem.
    applySize();
    m_opener->setStillsFolder(m_stillsFolder());
    m_opener->open(path);
}

void SingleVideoController::probed(const OpenVerdict &verdict)
{
    m_record = verdict.record;
    if (!verdict.accepted()) {
        // Sent before openEnded(), which may go straight on to a waiting file and so change
        // m_path.
        emit refused(verdict, m_path);
        openEnded(false);
        return;
    }
    m_state = State::Analysing;
    m_window->beginStills();
    for (EncoderEstimate &estimate : m_estimates)
        estimate.job->useTables(m_record->fileFullPath.value_or(QString()), verdict.tables);
    // Held before the first request is made in finishLoading(); the end of the stills lets them
    // go.
    holdEstimates(true);
    m_window->setWork(MainWindow::Work::Analysing);
    Alert::centreOn(m_sheet, m_window);
    m_sheet->beginAnalyzing();
}

void SingleVideoController::firstPictureReady(const QString &path)
{
    // The keyframe stands in for the start still, which replaces it once made; the controls need
    // no still, so they are usable from now on.
    m_window->showStandIn(Opener::startStill, path);
    if (m_state == State::Analysing)
        finishLoading();
}

void SingleVideoController::stillFinished(int n, int finishedCount)
{
    m_window->stillReady(n);
    if (m_state != State::Analysing)
        return;
    // The other stills only move the count on the sheet. The start still is the one that ends the
    // analysing.
    if (n != Opener::startStill) {
        m_sheet->setStillsMade(finishedCount);
        return;
    }
    finishLoading();
}

void SingleVideoController::finishLoading()
{
    // The window is usable once the start still is in; the others fill in behind.
    const FileProbe &probe = *m_record;
    m_sheet->endAnalyzing();
    m_window->setWork(MainWindow::Work::None);
    m_window->enableControls(Opener::startStill);
    // Set before the size is loaded, because applySize() looks for problems and asks for estimates
    // only once a video counts as loaded.
    m_state = State::Loaded;
    m_size.load(probe.videoWidth.value_or(0), probe.videoHeight.value_or(0));
    // Read back from the size model, so it has to follow load().
    m_window->setInputSize(m_size.state().originalWidth, m_size.state().originalHeight);
    m_window->setInputRange(FileProbe::dynamicRangeText(probe.dynamicRange()));
    applySize();
    m_window->setInputFile(probe.fileFullPath.value_or(m_path));
    m_window->setVideoDuration(probe.duration, probe.videoFrameRate.value_or(0));
    m_window->showPart(m_partStart, m_partEnd);
    // Comes last: it may begin opening a waiting file, which resets what was set above.
    openEnded(true);
}

void SingleVideoController::openEnded(bool accepted)
{
    if (!accepted)
        m_state = State::Empty;
    emit opened(accepted);
    // A slot of opened() may have called stop(), and then the waiting path must not be opened.
    if (m_state == State::Stopped)
        return;
    // The exchange empties m_nextOpen before the open begins, so a path is taken once.
    if (const QString next = std::exchange(m_nextOpen, QString()); !next.isEmpty())
        openFile(next);
}

// ---------------------------------------------------------------- the size and its estimate

void SingleVideoController::sliderMoved(double percent)
{
    m_size.moveSlider(percent);
    applySize();
}

void SingleVideoController::widthCommitted(const QString &text)
{
    m_size.commitWidth(text);
    applySize();
}

void SingleVideoController::heightCommitted(const QString &text)
{
    m_size.commitHeight(text);
    applySize();
}

void SingleVideoController::fieldClicked(SizeField field)
{
    m_size.click(field);
    applySize();
}

void SingleVideoController::proportionalClicked(bool on)
{
    // The model says which field gets the focus. It is given after applySize() has shown the new
    // state.
    const SizeField focus = m_size.setProportional(on);
    applySize();
    m_window->focusField(focus);
}

// The estimates do not depend on the limit, so a matching one is used again. requestEstimate()
// still redraws the line, which now takes the other form.
void SingleVideoController::fitToggled(bool on)
{
    m_fitOn = on;
    requestEstimate();
}

// The text is saved as typed, even when it is no valid limit; fitLimit() reads it when a number is
// needed. No estimate changes with it, so only the line is drawn again.
void SingleVideoController::fitLimitEdited(const QString &text)
{
    m_fitText = text;
    QSettings().setValue(QLatin1String(fitLimitKey), text);
    showEstimate();
}

// Takes up a size given to the window by offerSize(). An offer of 0 x 0 means there is none, so
// such values are ignored.
void SingleVideoController::sizeTaken(qint64 width, qint64 height)
{
    if (m_state != State::Loaded || width <= 0 || height <= 0)
        return;
    m_size.take(width, height);
    applySize();
}

void SingleVideoController::partEdited(std::optional<double> start, std::optional<double> end)
{
    if (m_state != State::Loaded)
        return;
    // The stretch belongs to what an estimate was made for, so a new one makes the stored figures
    // stale for every encoder.
    m_partStart = start;
    m_partEnd = end;
    requestEstimate();
}

void SingleVideoController::partFrameWanted(double seconds)
{
    if (m_state != State::Loaded || !m_record)
        return;
    // Kept at zero or above, because a negative value here means that no frame is wanted.
    m_partFrameWanted = std::max(seconds, 0.0);
    // One run at a time: a drag asks faster than frames are made, and only the latest counts.
    if (m_partFrameMaking < 0)
        makePartFrame();
}

// Both callers make sure that no run is under way. The wanted position is used up even when
// nothing can be made, for want of the tool or the folder, so it is not tried again by itself.
void SingleVideoController::makePartFrame()
{
    const QString creator = MediaTools::locate(QString::fromLatin1(MediaTools::creator));
    const QString folder = m_stillsFolder();
    const double seconds = std::exchange(m_partFrameWanted, -1);
    if (creator.isEmpty() || folder.isEmpty() || seconds < 0 || !m_record)
        return;
    // The position asked for is kept, not the earlier one used for the seek, so the window gets
    // its own value back. At 25 frames a second a frame lasts 0.04 s, and 2.00 s is sought at 1.99
    // s. The lower bound of 1 on the rate keeps a rate of 0 from dividing by zero.
    m_partFrameMaking = seconds;
    // A quarter of a frame early, so that the seek's rounding lands on the frame and not after it.
    const double frame = 1 / std::max(m_record->videoFrameRate.value_or(25), 1.0);
    // Each frame overwrites the last one in the same file. The slot for finished() in the
    // constructor reads that name, so both places must agree.
    m_partFrame->setVideoFilter(toneMapFilter(*m_record));
    m_partFrame->startOne(creator, m_record->fileFullPath.value_or(m_path), std::max(seconds - frame / 4, 0.0),
                          QDir(folder).filePath(QStringLiteral("part-frame.png")), partFrameWidth);
}

// Empty while the whole video is kept. The request is made with no size because only its stretch
// counts here. Both lengths are rounded to whole seconds: 59.6 s of 120 s is given as 60 of 120.
QString SingleVideoController::keptText() const
{
    if (!m_record || (!m_partStart && !m_partEnd))
        return {};
    const double whole = ResizeRequest::lengthOf(*m_record);
    const double kept = requestFor(0, 0).partSeconds(whole);
    return QStringLiteral("%1 of %2 kept")
        .arg(ProgressTime::clockText(std::lround(kept)), ProgressTime::clockText(std::lround(whole)));
}

// Estimates, the fit plan, the disk check and the resize all build their request here, so they
// speak of the same output. requestEstimate() then puts in each encoder in turn.
ResizeRequest SingleVideoController::requestFor(qint64 width, qint64 height) const
{
    ResizeRequest request{width, height};
    request.encoder = m_encoder;
    request.startSeconds = m_partStart;
    request.endSeconds = m_partEnd;
    return request;
}

// Exact comparison of the seconds works because the stored values are copies of m_partStart and
// m_partEnd, not computed again. The encoder needs no check, as each has its own Estimate.
bool SingleVideoController::madeFor(const Estimate &estimate, qint64 width, qint64 height) const
{
    return estimate.width == width && estimate.height == height && estimate.start == m_partStart
           && estimate.end == m_partEnd;
}

// The common end of the size edits: the fields, the problem beside them and the estimate are
// brought up to date in that order. Before a video is loaded there is no size to judge, so no
// problem is shown.
void SingleVideoController::applySize()
{
    m_window->showSize(m_size.state());
    const bool loaded = m_state == State::Loaded || m_state == State::Resizing;
    const std::optional<SizeProblem> problem = loaded ? SizeModel::problemOf(m_size.state()) : std::nullopt;
    m_window->showSizeProblem(problem ? problem->text + u' ' + problem->informative : QString());
    requestEstimate();
}

// Read from the text of the fields, so the size shown is also the size estimated and resized.
std::pair<qint64, qint64> SingleVideoController::fieldsSize() const
{
    return {FieldValue::integerValue(m_size.state().widthText), FieldValue::integerValue(m_size.state().heightText)};
}

// Brings every encoder's estimate in line with the present size and stretch, and always ends by
// redrawing the line. Without a loaded video or a valid size, runs are cancelled instead.
void SingleVideoController::requestEstimate()
{
    const SizeState &state = m_size.state();
    const bool loaded = m_state == State::Loaded || m_state == State::Resizing;
    // Also while Fit in is on: a limit the default quality meets needs no floor (FitPlan).
    if (!loaded || SizeModel::problemWith(state.widthText, state.heightText)) {
        cancelEstimates();
        showEstimate();
        return;
    }
    const auto [width, height] = fieldsSize();
    QList<Encoder> asked;
    for (Encoder encoder : Encoders::all()) {
        EncoderEstimate &estimate = estimateOf(encoder);
        ResizeRequest request = requestFor(width, height);
        request.encoder = encoder;
        // A run for the same request goes on, and an idle job whose result still matches is left
        // alone. Only one request and one result are kept: going from 1280 x 720 to 640 x 360 and
        // back before the second run ends asks for 1280 x 720 again.
        const bool running = estimate.state == EstimateState::Running;
        if ((running && estimate.requested == request) || (!running && madeFor(estimate.last, width, height)))
            continue;
        // "Estimating…" from the change on, through the wait for the user to settle.
        estimate.state = EstimateState::Running;
        estimate.requested = request;
        asked << encoder;
    }
    // The others are held before they are asked, so that only the chosen one starts.
    applyHolds();
    for (Encoder encoder : std::as_const(asked))
        estimateOf(encoder).job->request(m_record, estimateOf(encoder).requested);
    showEstimate();
}

void SingleVideoController::encoderChosen(Encoder encoder)
{
    // The results of the other encoders stay. If this one already has a matching figure,
    // requestEstimate() only moves the holds and the refinement to it and shows that figure.
    m_encoder = encoder;
    Encoders::remember(encoder);
    requestEstimate();
}

// The encoder's enum value is its index, so m_estimates must have an entry for each value.
SingleVideoController::EncoderEstimate &SingleVideoController::estimateOf(Encoder encoder)
{
    return m_estimates.at(std::size_t(encoder));
}

const SingleVideoController::EncoderEstimate &SingleVideoController::estimateOf(Encoder encoder) const
{
    return m_estimates.at(std::size_t(encoder));
}

// The hold shared by all encoders. The end of the stills passes isResizing() and the end of a
// resize passes isMakingStills(), so whichever ends last lets the estimates go.
void SingleVideoController::holdEstimates(bool held)
{
    m_estimatesHeld = held;
    applyHolds();
}

void SingleVideoController::applyHolds()
{
    // The chosen encoder's estimate comes first: the others give way while it runs, which also
    // drops a run of theirs under way until it is done. Its refinement comes last: it gives way
    // to the others' first figures, and only the chosen one's is made.
    const bool chosenRuns = chosen().state == EstimateState::Running;
    const QList<Encoder> encoders = Encoders::all();
    const bool othersRun = std::any_of(encoders.cbegin(), encoders.cend(), [this](Encoder encoder) {
        return encoder != m_encoder && estimateOf(encoder).state == EstimateState::Running;
    });
    for (Encoder encoder : encoders) {
        SizeEstimate *job = estimateOf(encoder).job;
        const bool isChosen = encoder == m_encoder;
        job->setRefinement(isChosen);
        // While the chosen encoder runs, the others are held. Once it is idle and another runs,
        // the chosen one is held, which puts off its refinement. With all of them idle, only the
        // shared hold counts.
        job->setHeld(m_estimatesHeld || (isChosen ? !chosenRuns && othersRun : chosenRuns));
    }
}

// Finished results are kept, so typing a bad size and then the former one shows the old figure
// without a new run.
void SingleVideoController::cancelEstimates()
{
    for (EncoderEstimate &estimate : m_estimates) {
        estimate.job->cancel();
        estimate.state = EstimateState::Idle;
    }
}

QString SingleVideoController::comparisonText() const
{
    const std::pair<qint64, qint64> size = fieldsSize();
    QStringList parts;
    for (Encoder encoder : Encoders::all()) {
        const EncoderEstimate &estimate = estimateOf(encoder);
        // The line wraps between the encoders only, never inside "H.265".
        const QString name = QString(Encoders::shortName(encoder)).replace(u'.', QStringLiteral(".\u2060"));
        // An encoder whose estimate failed, or was made for another size or stretch, is left out
        // of the line.
        if (estimate.state == EstimateState::Running)
            parts << Utils::unbroken(QStringLiteral("%1 …").arg(name));
        else if (estimate.last.bytes > 0 && madeFor(estimate.last, size.first, size.second))
            parts << Utils::unbroken(QStringLiteral("%1 %2").arg(
                name, SizeEstimate::aboutText(estimate.last.bytes, estimate.last.bytes, estimate.last.bytes)));
    }
    // Nothing to compare until one is known.
    const bool anyKnown = std::any_of(m_estimates.begin(), m_estimates.end(), [&](const EncoderEstimate &estimate) {
        return estimate.state == EstimateState::Idle && estimate.last.bytes > 0
               && madeFor(estimate.last, size.first, size.second);
    });
    return anyKnown ? parts.join(QStringLiteral(" · ")) : QString();
}

// Draws from the stored state and starts no work, so the slots of the estimate jobs can call it
// freely.
void SingleVideoController::showEstimate()
{
    if (m_state != State::Loaded && m_state != State::Resizing) {
        m_window->setEstimate(QString());
        m_window->setEncoderEstimates(QString());
        m_window->offerSize(0, 0);
        return;
    }
    m_window->setEncoderEstimates(comparisonText());
    if (m_fitOn) {
        showFitLine();
        return;
    }
    m_window->offerSize(0, 0);
    const Estimate &last = chosen().last;
    // Running is tested first, so the figure for the former size does not stay up. After that,
    // currentEstimate() is above zero only when the stored result matches, and only then are its
    // low and high bounds used.
    if (chosen().state == EstimateState::Running)
        m_window->setEstimate(QStringLiteral("Estimating…"));
    else if (const qint64 bytes = currentEstimate(); bytes > 0)
        m_window->setEstimate(
            QStringLiteral("Estimated size: %1").arg(SizeEstimate::aboutText(last.low, bytes, last.high)));
    else if (!last.failure.isEmpty() && madeFor(last, fieldsSize().first, fieldsSize().second))
        m_window->setEstimate(SizeEstimate::failureText(last.failure));
    else
        m_window->setEstimate(QString());
}

// The first case that applies decides: no readable limit, a bad size, an estimate still running, a
// limit too small, the usual quality fitting anyway, and last the lowered rate. Any earlier offer
// is withdrawn at the start, and only the case of a limit too small makes a new one.
void SingleVideoController::showFitLine()
{
    const std::optional<qint64> limit = fitLimit();
    m_window->offerSize(0, 0);
    if (!limit) {
        m_window->setEstimate(QStringLiteral("Enter the largest file size in MB"));
        return;
    }
    // The problem beside the fields says what is wrong with such a size.
    if (SizeModel::problemOf(m_size.state())) {
        m_window->setEstimate(QString());
        return;
    }
    // Whether the usual quality fits, and the floor for this content, wait for its estimate.
    if (chosen().state == EstimateState::Running) {
        m_window->setEstimate(QStringLiteral("Estimating…"));
        return;
    }
    const FitPlan plan = planFor(*limit);
    const QString megabytes = Utils::unbroken(FitPlan::megabytesText(*limit, 3));
    if (!plan.usable()) {
        // Without a smaller size to suggest, the plan's own refusal is shown. With one, it goes to
        // the window through offerSize(), and taking it comes back to sizeTaken().
        if (plan.suggestedWidth <= 0) {
            m_window->setEstimate(plan.refusal);
            return;
        }
        const auto [width, height] = fieldsSize();
        m_window->setEstimate(
            QStringLiteral("%1 is too small for %2 x %3 over %4 —")
                .arg(megabytes)
                .arg(width)
                .arg(height)
                .arg(FitPlan::durationText(
                    FitPlan::inputFor(*m_record, requestFor(width, height), *limit).durationSeconds)));
        m_window->offerSize(plan.suggestedWidth, plan.suggestedHeight);
        return;
    }
    if (plan.usualQuality) {
        m_window->setEstimate(QStringLiteral("Estimated size: about %1 at the usual quality: no need to lower it")
                                  .arg(Utils::byteSizeText(currentEstimate())));
        return;
    }
    // Video and audio together. 2,400,000 and 128,000 bits a second make 2.5 Mbit/s, while 64,000
    // and 32,000 stay below the 100,000 mark and read 96 kbit/s. The decimal sign follows the
    // user's locale.
    const double rate = double(plan.videoBitsPerSecond + plan.audioBitsPerSecond);
    const QString rateText = rate >= 100'000 ? QStringLiteral("%1 Mbit/s").arg(QLocale().toString(rate / 1e6, 'f', 1))
                                             : QStringLiteral("%1 kbit/s").arg(QLocale().toString(rate / 1e3, 'f', 0));
    m_window->setEstimate(
        QStringLiteral("Estimated size: at most %1 (about %2)").arg(megabytes, Utils::unbroken(rateText)));
}

// Needs m_record, which the callers ensure by the state or by a check. Without a matching estimate
// the plan is computed with 0 for the usual quality's size.
FitPlan SingleVideoController::planFor(qint64 limitBytes) const
{
    const auto [width, height] = fieldsSize();
    FitPlan::Input input = FitPlan::inputFor(*m_record, requestFor(width, height), limitBytes);
    input.defaultQualityBytes = currentEstimate();
    return FitPlan::compute(input);
}

// Zero stands for no usable figure: none made yet, a failed one, or one for another size or
// stretch.
qint64 SingleVideoController::estimateFor(qint64 width, qint64 height) const
{
    const Estimate &last = chosen().last;
    return last.bytes > 0 && madeFor(last, width, height) ? last.bytes : 0;
}

qint64 SingleVideoController::currentEstimate() const
{
    const auto [width, height] = fieldsSize();
    return estimateFor(width, height);
}

// Three answers: 0 with the option off, nothing when it is on and the text gives no limit, and
// otherwise the limit in bytes. Callers that need a real limit check m_fitOn first.
std::optional<qint64> SingleVideoController::fitLimit() const
{
    if (!m_fitOn)
        return 0;
    return FitLimit::bytesFrom(m_fitText);
}

// ---------------------------------------------------------------- the resize

std::optional<SingleVideoController::SaveRefusal> SingleVideoController::saveRefusal() const
{
    // A size the encoder cannot make is said before any panel, with one that would work.
    if (const std::optional<SizeProblem> problem = SizeModel::problemOf(m_size.state()))
        return SaveRefusal{problem->text, problem->informative};
    // So is a limit that no watchable video of this frame fits in.
    if (!m_fitOn || !m_record)
        return std::nullopt;
    // The option is known to be on here, so an empty result can only mean that the text could not
    // be read.
    const std::optional<qint64> limit = fitLimit();
    if (!limit)
        return SaveRefusal{QStringLiteral("Enter the size to fit in."),
                           QStringLiteral("“Fit in” takes the largest file size in megabytes, such as 8 or 24.5.")};
    // This may be asked while an estimate is still running, and the plan then has no figure for
    // the usual quality.
    const FitPlan plan = planFor(*limit);
    if (!plan.usable())
        return SaveRefusal{
            QStringLiteral("The video cannot fit in %1.").arg(Utils::unbroken(FitPlan::megabytesText(*limit, 3))),
            plan.refusal};
    return std::nullopt;
}

// An empty reader brings back the default one.
void SingleVideoController::setFreeBytesReader(DiskSpace::FreeBytesReader reader)
{
    m_freeBytes = reader ? reader : DiskSpace::freeBytes;
}

// True means that the question is up and the resize must not go on now; the answer continues in
// the callback below. False means that there is room enough to start at once.
bool SingleVideoController::askForRoom(const QString &outputPath, const QString &privateFolder)
{
    // Under a limit the output is at most the limit; otherwise the estimate, when there is one.
    const qint64 need = m_fitOn ? fitLimit().value_or(0) : currentEstimate();
    const auto [width, height] = fieldsSize();
    // The output and, under a limit, the encoder's logs are checked together. The logs are
    // reckoned from the number of frames kept: 60 s at 25 frames a second make 1500, and an
    // unknown rate counts as 0. Without a limit no room is asked for logs.
    const DiskSpace::Verdict room = DiskSpace::check(
        {{outputPath, need, QStringLiteral("The resized video goes to “%1”.").arg(outputPath)},
         {privateFolder,
          m_fitOn ? DiskSpace::passLogBytes(width, height,
                                            requestFor(width, height).partSeconds(m_record->duration)
                                                * m_record->videoFrameRate.value_or(0))
                  : 0,
          QStringLiteral("The encoder's logs for the two passes go to the temporary folder “%1”.").arg(privateFolder)}},
        m_freeBytes);
    if (room.enough)
        return false;
    // Cancel first, the default and the Escape, as for a file about to be replaced.
    Alert::present(m_window, Alert::Style::Warning, room.question, room.informative,
                   {QStringLiteral("Cancel"), QStringLiteral("Resize Anyway")},
                   [this, outputPath, privateFolder](int response) {
                       // Answers count up from the first button, so this one is Resize Anyway. Any
                       // other answer leaves the video loaded and unchanged.
                       if (response != Alert::firstButton + 1)
                           return;
                       // The caller of startResize() has long had its answer, so a failure here
                       // goes out through resizeEnded(). The true keeps the question from coming
                       // up a second time.
                       if (QString failure = startResize(outputPath, privateFolder, true); !failure.isEmpty()) {
                           ResizeOutcome outcome;
                           outcome.failureText = failure;
                           emit resizeEnded(outcome);
                       }
                   });
    return true;
}

// Returns the reason when the session cannot start. An empty text does not prove a start: it also
// comes back when no video is loaded or while the question about room is up. Only resizeStarted()
// tells that the resize runs.
QString SingleVideoController::startResize(const QString &outputPath, const QString &privateFolder, bool roomAsked)
{
    if (m_state != State::Loaded || !m_record)
        return {};
    // The space may be freed while the question is up: a yes checks nothing again.
    if (!roomAsked && askForRoom(outputPath, privateFolder))
        return {};
    // The last session is kept after its end, so session() can still be read; it goes when the
    // next one takes its place.
    if (m_session)
        m_session->deleteLater();
    auto *session = new ResizeSession(this);
    m_session = session;
    connect(session, &ResizeSession::progress, m_sheet, &ProgressSheet::setPercent);
    // Each pass of a fit is a job of its own; a second pass run again lower is still the second.
    const int passes = !m_fitOn ? 0 : Encoders::hasTwoPasses(m_encoder) ? 2 : 1;
    // The lambda keeps its own count, which begins at 0 with each session. With two passes, a
    // third job still shows 2 of 2; without a limit both numbers stay 0.
    connect(session, &ResizeSession::jobStarted, m_sheet, [this, passes, pass = 0](const TranscodeRun *job) mutable {
        // Any word from the tool shows it is not hung.
        connect(job, &ResizeJob::standardErrorChunk, m_sheet, &ProgressSheet::noteToolOutput);
        pass = std::min(pass + 1, passes);
        m_sheet->setPass(pass, passes);
    });
    connect(session, &ResizeSession::finished, this, &SingleVideoController::sessionEnded);
    // Work files are noted there, so that a start after a crash removes them.
    session->setPrivateFolder(privateFolder);
    // The limit and the figure for the usual quality have to be set before start().
    if (m_fitOn)
        session->setFitLimit(fitLimit().value_or(0), currentEstimate());
    const auto [width, height] = fieldsSize();
    if (QString failure = session->start(m_record, outputPath, requestFor(width, height)); !failure.isEmpty())
        return failure;
    // Reached only when the session has started. After a failure the state is still Loaded, so
    // nothing below has to be undone.
    m_state = State::Resizing;
    // The resize has every core it can get; the stills still to come and the estimate wait for it.
    m_opener->setStillsLowPriority(true);
    holdEstimates(true);
    m_window->setWork(MainWindow::Work::Resizing);
    m_sheet->setResizeFiles(m_record->fileFullPath.value_or(m_path), outputPath);
    // These are the numbers the first jobStarted gives too, so it does not matter which of the two
    // comes first.
    m_sheet->setPass(passes > 0 ? 1 : 0, passes);
    Alert::centreOn(m_sheet, m_window);
    m_sheet->beginResizing(session->hasKnownDuration());
    emit resizeStarted(session);
    return {};
}

void SingleVideoController::sessionEnded(const ResizeOutcome &outcome)
{
    // Only Resizing goes back to Loaded, so that a state of Stopped set by stop() stands.
    if (m_state == State::Resizing)
        m_state = State::Loaded;
    m_sheet->endResizing();
    m_window->setWork(MainWindow::Work::None);
    m_opener->setStillsLowPriority(false);
    // A resize may begin while stills are still being made, and then the estimates go on waiting
    // for them.
    holdEstimates(m_opener->isMakingStills());
    if (outcome.cancelled)
        m_window->showStatus(QStringLiteral("Resize cancelled"));
    // Sent last, with the state and the controls restored, so that a slot can open a file or start
    // another resize.
    emit resizeEnded(outcome);
}

const SizeState &SingleVideoController::sizeState() const
{
    return m_size.state();
}

// Null when no video is held. The ownership is shared, so a caller's copy outlives unload() and
// the next open.
std::shared_ptr<const FileProbe> SingleVideoController::record() const
{
    return m_record;
}

// Also gives the last session after it has ended, so a result here does not mean that a resize is
// running; isResizing() tells that.
const ResizeSession *SingleVideoController::session() const
{
    return m_session.data();
}
