#pragma once

#include <QString>

struct OpenVerdict;

// Why a refused file was refused, as one sentence for the alert that names the file
// ("“Movies” is a folder."). Empty for an accepted file.
QString refusalCause(const QString &path, const OpenVerdict &verdict);
// The probe tool's own words where the sentence leaves them out ("is not a video file"), for
// the alert's details; empty otherwise.
QString refusalDetails(const OpenVerdict &verdict);
