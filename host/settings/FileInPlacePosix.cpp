#include "FileInPlace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "UniqueFd.h"

namespace {

// Gives the new file AFd the owner and group of the file it replaces (AOld). Root can; another
// user's file is not taken over by an ordinary user, whose new file would be their own: false.
// An ordinary user keeps the group where they belong to it.
bool KeepOwner(int AFd, const struct stat& AOld) {
  if (::fchown(AFd, AOld.st_uid, AOld.st_gid) == 0) return true;
  if (AOld.st_uid != ::geteuid()) return false;
  if (::fchown(AFd, static_cast<uid_t>(-1), AOld.st_gid) != 0) {
    // A group the user is not in cannot be kept: the new file has the user's own group.
  }
  return true;
}

}  // namespace

bool IsLink(const std::string& APath) {
  struct stat st {};
  return ::lstat(APath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool PutFileInPlace(const std::string& APath, const std::string& ABytes) {
  // A link is followed: the file it names is replaced, and the link stays a link. Only a link of
  // the saver's own or of root's, though: one that the service's account put in its data folder
  // must not lead a save made by root to overwrite a file elsewhere (and keep that file's owner).
  std::string path = APath;
  struct stat link {};
  if (::lstat(APath.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (link.st_uid != ::geteuid() && link.st_uid != 0) return false;
    char* resolved = ::realpath(APath.c_str(), nullptr);
    if (!resolved) return false;
    path = resolved;
    std::free(resolved);
  }
  std::string temp = path + ".XXXXXX";
  velmor::UniqueFd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return false;
  struct stat st {};
  const bool existed = ::stat(path.c_str(), &st) == 0;
  // A new file holds the administrator's hash and perhaps a database password: for its owner alone.
  const mode_t mode = existed ? (st.st_mode & 07777) : velmor::PrivateFileMode;
  bool ok = !existed || KeepOwner(fd.get(), st);
  // After the owner: a change of owner clears the set-user and set-group bits.
  ok = ok && ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), ABytes) && ::fsync(fd.get()) == 0;
  ok = ::close(fd.release()) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}
