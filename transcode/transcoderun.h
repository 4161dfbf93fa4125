#pragma once

#include "transcode/resizeresult.h"

#include <QByteArray>
#include <QObject>

// What a resize's transcoding looks like from outside, be it one run of the tool (ResizeJob) or
// the input made in pieces (PiecewiseRun): a launch, the tool's words, one end.
class TranscodeRun : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscodeRun)

public:
    using QObject::QObject;
    ~TranscodeRun() override = default;

    // Asks every child to stop, and kills it after the grace; before a launch, the request is kept.
    virtual void cancel() = 0;
    // From start() until finished() has been emitted.
    virtual bool isRunning() const = 0;
    // A running child's, while one runs; 0 otherwise.
    virtual qint64 processId() const = 0;

signals:
    void launched(bool ok);
    void standardErrorChunk(const QByteArray &chunk);
    // Exactly once per start(), also after a failed launch, and after the last standardErrorChunk().
    void finished(const ResizeResult &result);
};
