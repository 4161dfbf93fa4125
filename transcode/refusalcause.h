#pragma once

#include <QString>

struct OpenVerdict;

// Why a refused file was refused, as one sentence for the alert that names the file
// ("“Movies” is a folder."). Empty for an accepted file.
QString refusalCause(const QString &path, const OpenVerdict &verdict);
