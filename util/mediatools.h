#pragma once

#include <QString>

// Where the two media tools live and how they are named.
namespace MediaTools {

inline constexpr char sniffer[] = "sniffer";
inline constexpr char creator[] = "creator";

// The folder holding the tools: libexec/plenmoor beside the executable's bin/
// folder, unless a caller (a test) has pointed it elsewhere.
QString resourceFolder();
// An empty folder restores the default.
void setResourceFolder(const QString &folder);

// Absolute path of the executable named exactly `name` in the resource folder,
// or an empty string. Looked up anew on every call.
QString locate(const QString &name);

} // namespace MediaTools
