#pragma once

#include <QString>

#include <optional>

// Which dimension the size slider drives.
enum class SliderMode { Scale, Width, Height };

// A size field, for clicks and for the keyboard focus.
enum class SizeField { None, Width, Height };

// What the size controls show, and the input they are relative to.
struct SizeState
{
    qint64 originalWidth = 854;
    qint64 originalHeight = 480;
    double originalRatio = 1.0;
    SliderMode mode = SliderMode::Scale;
    bool proportional = true;
    double slider = 100; // percent of the input size, within the slider's range
    QString widthText = QStringLiteral("0");
    QString heightText = QStringLiteral("0");

    bool operator==(const SizeState &other) const = default;
};

// Why an output size cannot be encoded, and the nearest size that can.
struct SizeProblem
{
    QString text;        // "The width must be an even number of pixels."
    QString informative; // "1280 x 720 would work."
    qint64 width = 0;
    qint64 height = 0;

    bool operator==(const SizeProblem &other) const = default;
};

// The rules of the output size controls: the two fields, the percentage slider and the
// proportional check box kept consistent with each other and with the input's size. Every size
// it computes is even. Holds no widget; the window shows state() after each call.
class SizeModel final
{
public:
    // The even integer nearest to x; halves go away from zero (645 gives 646), far out of
    // range saturates, not a number gives 0.
    static qint64 even(double x);
    // What the encoder takes, measured with the build's libx264 (and the frame size check before
    // it): "invalid width x height (16385x16)" past 16384 either way, "width not divisible by 2
    // (3x2)", and "Picture size 16384x16130 is invalid" once 8 * (w + 128) * (h + 128) passes
    // INT_MAX; 16384 x 16128 encodes.
    static constexpr qint64 maximumSide = 16384;
    static constexpr qint64 maximumPaddedArea = 268435455; // (w + 128) * (h + 128)
    // The fields' texts read as a resize reads them; nothing when that size can be encoded. With
    // a ratio (width over height; the aspect ratio kept), the size that would work keeps it.
    static std::optional<SizeProblem> problemWith(const QString &widthText, const QString &heightText,
                                                  double keptRatio = 0);
    // What problemWith() says of the fields of `state`, keeping its ratio when it is kept.
    static std::optional<SizeProblem> problemOf(const SizeState &state);
    // The slider's title for a mode ("Scale:", "Width:", "Height:").
    static QString title(SliderMode mode);
    // The mirror of the mode that the controller's record keeps ("None", "WidthTF", "HeightTF").
    static QString focussedFieldName(SliderMode mode);

    SizeModel(double sliderMinimum = 1, double sliderMaximum = 200);

    const SizeState &state() const { return m_state; }

    // The empty window: both fields 0, scale mode, check box on; the slider and the input keep
    // their values.
    void reset();
    // An accepted input: its size in the fields (an odd size as it is), the slider at 100.
    // Width and height must not be 0.
    void load(qint64 width, qint64 height);

    // The check box was clicked to `on`. Returns the field that takes the keyboard focus.
    SizeField setProportional(bool on);
    // The user moved the slider to `percent`.
    void moveSlider(double percent);
    // A field's text was committed: odd integer values lose one, the other field may follow.
    void commitWidth(const QString &text);
    void commitHeight(const QString &text);
    // A click in a field.
    void click(SizeField field);
    // A size chosen for the user (one that fits a limit): both fields as given, the slider after
    // the dimension it drives.
    void take(qint64 width, qint64 height);

private:
    void setSlider(double percent);
    void scaleFromSlider();

    double m_sliderMinimum;
    double m_sliderMaximum;
    SizeState m_state;
};
