/*
 * Counts a run as successful only when all its signs agree.
 */
#include "transcode/resizeresult.h"

bool ResizeResult::succeeded() const
{
    return started && !cancelled && normalExit && exitCode == 0;
}
