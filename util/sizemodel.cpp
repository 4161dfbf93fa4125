/*
 * Keeps the size fields, the percentage slider and the proportional check box in step, and judges
 * whether a size can be encoded. User actions change one shared state: a slider move writes fields
 * from the input's size, while a committed field writes the other one in scale mode and then the
 * slider. Scale mode and a ticked check box go together, and the methods keep that pairing. The
 * static checks hold no state: they look for the first broken rule and work out a size that
 * passes.
 */
#include "util/sizemodel.h"

#include "util/fieldvalue.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Halving before rounding makes the result even whatever comes in: 645 gives 322.5, then 323, then
// 646; -3 gives -4.
qint64 SizeModel::even(double x)
{
    constexpr qint64 halfMax = std::numeric_limits<qint64>::max() / 2;
    // 2^62 - 1 has no exact double and becomes 2^62, hence >= below: a half of exactly 2^62 would
    // double past qint64.
    constexpr double limit = double(halfMax);
    const double half = std::round(x * 0.5);
    // Tested first because NaN fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(half))
        return 0;
    if (half >= limit)
        return halfMax * 2;
    if (half <= -limit)
        return -(halfMax * 2);
    return 2 * qint64(half);
}

namespace {

// Within [2, maximumSide] and even; an odd value takes one off, as a typed one does.
qint64 encodableSide(qint64 value)
{
    // Both bounds are even, so taking one off afterwards cannot leave the range: 16385 gives
    // 16384, 1 and 3 give 2.
    const qint64 side = std::clamp<qint64>(value, 2, SizeModel::maximumSide);
    return side - side % 2;
}

// Callers bring both sides within maximumSide first, so the product cannot overflow. 16384 x 16128
// gives 16512 * 16256 = 268419072, which fits.
bool fitsArea(qint64 width, qint64 height)
{
    return (width + 128) * (height + 128) <= SizeModel::maximumPaddedArea;
}

// The encodable size of this ratio nearest to `width` wide: the width within its range, then the
// height after it, and both smaller while the frame is too large.
std::pair<qint64, qint64> encodableWithRatio(qint64 width, double ratio)
{
    const auto heightFor = [ratio](qint64 w) {
        return std::clamp<qint64>(SizeModel::even(double(w) / ratio), 2, SizeModel::maximumSide);
    };
    qint64 w = encodableSide(width);
    // With ratio 0.5, a width of 10000 would need a height of 20000, so the width comes from the
    // largest height instead: 8192 x 16384.
    if (SizeModel::even(double(w) / ratio) > SizeModel::maximumSide)
        w = encodableSide(SizeModel::even(double(SizeModel::maximumSide) * ratio));
    // The smallest frames: the shorter side at 2, the longer after it.
    if (double(w) / ratio < 2)
        w = std::max(w, encodableSide(SizeModel::even(2 * ratio)));
    qint64 h = heightFor(w);
    // The height is taken afresh from the ratio at each step, so rounding does not add up. Ratio 1
    // from 16384 stops at 16254 x 16254.
    while (!fitsArea(w, h) && w > 2) {
        w -= 2;
        h = heightFor(w);
    }
    return {w, h};
}

QString sideProblem(const QString &name, qint64 value)
{
    if (value < 2)
        return QStringLiteral("The %1 must be at least 2 pixels.").arg(name);
    if (value > SizeModel::maximumSide)
        return QStringLiteral("The %1 must be at most %2 pixels.").arg(name).arg(SizeModel::maximumSide);
    if (value % 2 != 0)
        return QStringLiteral("The %1 must be an even number of pixels.").arg(name);
    return {};
}

} // namespace

std::optional<SizeProblem> SizeModel::problemWith(const QString &widthText, const QString &heightText, double keptRatio)
{
    const qint64 width = FieldValue::integerValue(widthText);
    const qint64 height = FieldValue::integerValue(heightText);
    // The area comes last because fitsArea() relies on sides already found to be in range.
    QString text = sideProblem(QStringLiteral("width"), width);
    if (text.isEmpty())
        text = sideProblem(QStringLiteral("height"), height);
    if (text.isEmpty() && !fitsArea(width, height))
        text = QStringLiteral("A frame of %1 x %2 is too large to encode.").arg(width).arg(height);
    if (text.isEmpty())
        return std::nullopt;

    SizeProblem problem;
    problem.text = text;
    // With a ratio only the width counts: the height follows from it even when the height was the
    // wrong one. Without one each side is corrected by itself, so 1281 x 720 gives 1280 x 720.
    if (keptRatio > 0 && std::isfinite(keptRatio)) {
        const auto [w, h] = encodableWithRatio(width, keptRatio);
        problem.width = w;
        problem.height = h;
    } else {
        problem.width = encodableSide(width);
        problem.height = encodableSide(height);
        if (!fitsArea(problem.width, problem.height)) {
            // Both sides near the limit: the height gives way.
            problem.height = maximumPaddedArea / (problem.width + 128) - 128;
            // Rounding down keeps the area within the limit. For 16384 x 16384, 268435455 / 16512
            // gives 16256, and less 128 that is 16128.
            problem.height -= problem.height % 2;
        }
    }
    problem.informative = QStringLiteral("%1 x %2 would work.").arg(problem.width).arg(problem.height);
    return problem;
}

std::optional<SizeProblem> SizeModel::problemOf(const SizeState &state)
{
    return problemWith(state.widthText, state.heightText, state.proportional ? state.originalRatio : 0);
}

QString SizeModel::title(SliderMode mode)
{
    switch (mode) {
    case SliderMode::Width:
        return QStringLiteral("Width:");
    case SliderMode::Height:
        return QStringLiteral("Height:");
    case SliderMode::Scale:
        break;
    }
    return QStringLiteral("Scale:");
}

QString SizeModel::focussedFieldName(SliderMode mode)
{
    switch (mode) {
    case SliderMode::Width:
        return QStringLiteral("WidthTF");
    case SliderMode::Height:
        return QStringLiteral("HeightTF");
    case SliderMode::Scale:
        break;
    }
    return QStringLiteral("None");
}

// std::clamp needs a minimum not above the maximum, so a lower maximum is raised to it. The
// default slider value is then brought into the range.
SizeModel::SizeModel(double sliderMinimum, double sliderMaximum)
    : m_sliderMinimum(sliderMinimum)
    , m_sliderMaximum(std::max(sliderMinimum, sliderMaximum))
{
    setSlider(m_state.slider);
}

void SizeModel::reset()
{
    m_state.proportional = true;
    m_state.mode = SliderMode::Scale;
    m_state.widthText = QString::number(0);
    m_state.heightText = QString::number(0);
}

void SizeModel::load(qint64 width, qint64 height)
{
    m_state.originalWidth = width;
    m_state.originalHeight = height;
    m_state.originalRatio = double(width) / double(height);
    m_state.proportional = true;
    m_state.mode = SliderMode::Scale;
    setSlider(100);
    // Written straight from the size, since scaleFromSlider() would turn 645 into 646.
    m_state.widthText = QString::number(width);
    m_state.heightText = QString::number(height);
}

SizeField SizeModel::setProportional(bool on)
{
    m_state.proportional = on;
    if (on) {
        m_state.mode = SliderMode::Scale;
        // Sizes typed independently are replaced here: an 854 x 480 input at 50 percent gives 428
        // x 240, as 427 goes up to an even number.
        scaleFromSlider();
        return SizeField::None;
    }
    // The fields and the slider keep their values.
    m_state.mode = SliderMode::Height;
    return SizeField::Height;
}

void SizeModel::moveSlider(double percent)
{
    setSlider(percent);
    // Uses the clamped value, not `percent`: 250 on a slider ending at 200 scales by 2.
    const double q = m_state.slider / 100;
    switch (m_state.mode) {
    case SliderMode::Width:
        m_state.widthText = QString::number(even(q * double(m_state.originalWidth)));
        break;
    case SliderMode::Height:
        m_state.heightText = QString::number(even(q * double(m_state.originalHeight)));
        break;
    case SliderMode::Scale:
        scaleFromSlider();
        break;
    }
}

void SizeModel::commitWidth(const QString &text)
{
    m_state.widthText = text;
    // Compared with 0 and not 1, because the remainder of a negative odd number is -1.
    if (const qint64 w = FieldValue::integerValue(text); w % 2 != 0)
        m_state.widthText = QString::number(w - 1);
    // The typed text itself (640.5), not its integer part, drives the rest.
    const double d = FieldValue::doubleValue(m_state.widthText);
    if (m_state.mode == SliderMode::Scale)
        m_state.heightText = QString::number(even(d / m_state.originalRatio));
    // For an 854 x 480 input, 640 gives a height of 359.7, made 360, and a slider near 74.9. A
    // width beyond the slider's range stays in the field; only the slider is clamped.
    setSlider(d / double(m_state.originalWidth) * 100);
}

void SizeModel::commitHeight(const QString &text)
{
    m_state.heightText = text;
    if (const qint64 h = FieldValue::integerValue(text); h % 2 != 0)
        m_state.heightText = QString::number(h - 1);
    const double d = FieldValue::doubleValue(m_state.heightText);
    if (m_state.mode == SliderMode::Scale)
        m_state.widthText = QString::number(even(d * m_state.originalRatio));
    setSlider(d / double(m_state.originalHeight) * 100);
}

// The texts stay as they are. The slider jumps to the clicked field's percentage, in scale mode
// too, and drives that dimension from then on when proportions are not kept.
void SizeModel::click(SizeField field)
{
    if (field == SizeField::Width) {
        if (!m_state.proportional)
            m_state.mode = SliderMode::Width;
        setSlider(FieldValue::doubleValue(m_state.widthText) / double(m_state.originalWidth) * 100);
    } else if (field == SizeField::Height) {
        if (!m_state.proportional)
            m_state.mode = SliderMode::Height;
        setSlider(FieldValue::doubleValue(m_state.heightText) / double(m_state.originalHeight) * 100);
    }
}

void SizeModel::take(qint64 width, qint64 height)
{
    m_state.widthText = QString::number(width);
    m_state.heightText = QString::number(height);
    // Scale mode goes by the width.
    const bool byHeight = m_state.mode == SliderMode::Height;
    setSlider(byHeight ? double(height) / double(m_state.originalHeight) * 100
                       : double(width) / double(m_state.originalWidth) * 100);
}

void SizeModel::setSlider(double percent)
{
    // As the slider itself would keep it.
    if (std::isnan(percent))
        percent = m_sliderMinimum;
    // Infinity ends at a bound, but std::clamp would let NaN through, which is why it is replaced
    // first.
    m_state.slider = std::clamp(percent, m_sliderMinimum, m_sliderMaximum);
}

void SizeModel::scaleFromSlider()
{
    // Both sides come from the input's size and not from the fields, so repeated moves do not pile
    // up rounding.
    const double q = m_state.slider / 100;
    m_state.widthText = QString::number(even(double(m_state.originalWidth) * q));
    m_state.heightText = QString::number(even(q * double(m_state.originalHeight)));
}
