// Placeholder until the probe lands.
#include "probe/fileprobe.h"

FileProbe::FileProbe(const QString &path) { readFileFields(path); }
FileProbe::FileProbe(const QString &path, const QByteArray &report) { readFileFields(path); readReport(report); }
QString FileProbe::durationText(double) { return {}; }
void FileProbe::readFileFields(const QString &path) { fileFullPath = path; }
void FileProbe::readReport(const QByteArray &) {}
