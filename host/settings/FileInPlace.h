// How the settings file is replaced on disk, each system its own way (FileInPlacePosix.cpp,
// FileInPlaceWin32.cpp): all at once, never half written.
#pragma once

#include <string>

// True when APath is a symbolic link, one that names nothing included. Never on Windows, where
// the settings file is not looked for through links.
bool IsLink(const std::string& APath);

// Puts ABytes in place of the file APath all at once: they go to a new file beside it, which is
// flushed to disk and then renamed over it, so a reader sees the old file or the new, never half.
// On POSIX systems the file keeps its owner, group and permissions (the service that reads it may
// be another user than the one who saves it); a new one is for its owner alone.
bool PutFileInPlace(const std::string& APath, const std::string& ABytes);

// Writes all of AData to the descriptor AFd, again after an interrupted write. False when a write
// fails (errno says why).
bool WriteAll(int AFd, const std::string& AData);
