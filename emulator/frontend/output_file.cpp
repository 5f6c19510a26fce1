// emulator/frontend/output_file.cpp
#include "emulator/frontend/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace velmora::emu {
namespace {

// Replaces a file by writing the bytes to a temporary file beside it and renaming that over the
// target. write_output_file first resolves links through final_target, so the rename lands on the
// file and not on the link, then refuses targets that are not regular files. The temporary takes
// the old name only after its bytes, mode and sync have succeeded. Errors leave through
// cannot_write, which names the path the caller gave.
[[noreturn]] void cannot_write(const std::string& path, const std::string& why) {
  throw std::runtime_error(path + ": cannot write: " + why);
}

// Where the bytes end up: the path, or the file its links lead to (which may not exist yet).
std::string final_target(const std::string& path) {
  std::string at = path;
  for (int depth = 0; depth < 40; depth++) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(at.c_str(), buf, sizeof buf - 1);
    if (n < 0) cannot_write(path, std::strerror(errno));
    std::string target(buf, size_t(n));
    // A relative link counts from the directory that holds it: "pics/a" pointing to "b" gives
    // "pics/b".
    if (target[0] != '/') {
      size_t slash = at.rfind('/');
      target = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + target;
    }
    at = target;
  }
  cannot_write(path, std::strerror(ELOOP));
}

bool write_all(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

void write_output_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string target = final_target(path);
  struct stat st {};
  bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) cannot_write(path, std::strerror(EISDIR));
  if (exists && !S_ISREG(st.st_mode)) cannot_write(path, "not a regular file; left as it is");
  // The new file gets the old one's permissions, or those a new file would have.
  mode_t mode = exists ? (st.st_mode & 07777) : 0;
  if (!exists) {
    // The mask can be read only by setting it, so it is put back at once; 022 gives mode 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  std::string temp = target + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) cannot_write(path, std::strerror(errno));
  bool ok = write_all(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // Kept now, because close and unlink may overwrite errno before the message is made.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());  // ours: nothing else is touched
    cannot_write(path, std::strerror(err));
  }
}

}  // namespace velmora::emu
