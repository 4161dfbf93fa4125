#pragma once

#include "util/sizemodel.h"

#include <QString>

// What the window's size controls say, taken by the controller of the mode the window shows:
// the one video's size, or the queue's rule.
class SizeControls
{
public:
    virtual ~SizeControls() = default;

    virtual void sliderMoved(double percent) = 0;
    virtual void widthCommitted(const QString &text) = 0;
    virtual void heightCommitted(const QString &text) = 0;
    virtual void fieldClicked(SizeField field) = 0;
    virtual void proportionalClicked(bool on) = 0;
};
