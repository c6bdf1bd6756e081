/*
 * Replaces a file through a sibling ".new" file that is flushed to disk, then moved over it.
 */
#include "FileInPlace.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "UniqueFd.h"

bool IsLink(const std::string&) { return false; }

bool PutFileInPlace(const std::string& APath, const std::string& ABytes) {
  const std::string temp = APath + ".new";
  velmor::UniqueFd fd(
      ::_open(temp.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | velmor::OpenNoInherit, _S_IREAD | _S_IWRITE));
  if (fd.get() < 0) return false;
  bool ok = WriteAll(fd.get(), ABytes) && ::_commit(fd.get()) == 0;
  ok = ::_close(fd.release()) == 0 && ok;
  // The move returns only once it is on disk; on any failure the temporary file is deleted and the
  // old file stays.
  if (!ok || !::MoveFileExA(temp.c_str(), APath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ::_unlink(temp.c_str());
    return false;
  }
  return true;
}
