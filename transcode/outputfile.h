#pragma once

#include <QString>

// Writing the resize output so that nothing is lost when a file is replaced.
namespace OutputFile {

// A new empty file in the output's folder with an mp4 name (hidden, e.g. ".Resized.mp4.a1B2c3.mp4"),
// with the permissions of a normal new file (0666 less the umask). Empty and a reason on failure.
QString createTemporaryBeside(const QString &outputPath, QString *errorText = nullptr);

// Renames tempPath over outputPath in one step. False and a reason on failure.
bool commit(const QString &tempPath, const QString &outputPath, QString *errorText = nullptr);

// Same file by identity (device and inode, following links). False when either does not exist.
bool isSameFile(const QString &a, const QString &b);

} // namespace OutputFile
