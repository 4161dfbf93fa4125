#pragma once

#include "probe/fileprobe.h"

#include <QString>

// The probe of a file for tests and benchmarks, which may wait for it; the application itself
// never does (ProbeJob).
namespace BlockingProbe {

// Runs the probe tool on `path` (made absolute first), waits for it, and reads its report; a file
// it does not describe gives the fields read from the file itself.
FileProbe probe(const QString &path);

} // namespace BlockingProbe
