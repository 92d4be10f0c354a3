#include "platform/FileNames.h"

// Names claimed and renamed without replacing: O_EXCL, and the rename that
// refuses a taken name (Linux's renameat2, macOS's renamex_np) or else a hard
// link, so that an output never lands on a file that took its name.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

[[noreturn]] void fail(const std::string& path) { throw std::system_error(errno, std::generic_category(), path); }

bool existsAt(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// 1: renamed; 0: `to` is taken; -1: the file system cannot do it in one step.
int renameExclusively(const std::string& from, const std::string& to) {
#if defined(__APPLE__)
  if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return 1;
  if (errno == ENOTSUP) return -1;
#elif defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 1;
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return -1;
#else
  return -1;
#endif
  if (errno == EEXIST) return 0;
  fail(to);
}

// Hard links never replace; FAT and exFAT have none.
int linkThenUnlink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 1;
  }
  if (errno == EEXIST) return 0;
  if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EMLINK) return -1;
  fail(to);
}

}  // namespace

bool claimNewFile(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor >= 0) {
    ::close(descriptor);
    return true;
  }
  if (errno == EEXIST) return false;
  fail(path);
}

bool renameWithoutReplacing(const std::string& from, const std::string& to) {
  int outcome = renameExclusively(from, to);
  if (outcome < 0) outcome = linkThenUnlink(from, to);
  if (outcome >= 0) return outcome == 1;
  // Last resort, not atomic: only a file that appears between the two calls
  // is replaced.
  if (existsAt(to)) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) fail(to);
  return true;
}

std::string outputFolderProblem(const std::string& path) {
  const std::string folder = path.empty() ? "." : path;
  const std::string named = "the output folder " + folder;
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) {
    return errno == ENOTDIR ? named + " is not a folder" : named + " does not exist";
  }
  if (!S_ISDIR(info.st_mode)) return named + " is not a folder";
  // Write to make the name, search to reach it; a read-only mount answers
  // EROFS even for the superuser.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return named + " cannot be written to (it is read-only or not yours)";
  return "";
}
