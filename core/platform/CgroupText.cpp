/*
 * Parses the text of Linux's control-group files and works out which directories can hold a CPU
 * limit for the process. processCgroupPaths says where the group lies and cgroupMounts where the
 * hierarchies are mounted; groupDirectories joins one of each into a list of directories. The text
 * of the quota files found there then goes to cpuMaxLimit or cfsQuotaLimit. Text that does not
 * parse gives no value instead of an error.
 */
#include "core/platform/CgroupText.h"

// Only text: the lines of Linux's /proc/self/cgroup and mountinfo and of a
// group's cpu.max, parsed apart from where they are read (CpuAllowance.cpp).

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace {

// Splits at any run of white space, so the newline that ends a file's text never reaches a word.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// Empty parts between separators are kept, but a separator at the very end adds none, so a final
// newline yields no extra line.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

std::optional<long long> wholeNumber(const std::string& word) {
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure. The test of `end` refuses words with a tail, such as "100ms".
  errno = 0;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

// A quota of `quota` µs in every `period` µs, as a number of CPUs.
std::optional<double> limitOf(const std::string& quota, const std::string& period) {
  const auto q = wholeNumber(quota), p = wholeNumber(period);
  // Covers v1's quota of -1, which means no limit, and keeps the division from a zero period. A
  // quota of 150000 in a period of 100000 gives 1.5 CPUs.
  if (!q || !p || *q <= 0 || *p <= 0) return std::nullopt;
  return static_cast<double>(*q) / static_cast<double>(*p);
}

// The kernel writes a space, tab, newline or backslash in a path of
// mountinfo as a backslash and three octal digits.
std::string unescaped(const std::string& field) {
  std::string result;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // "a\040b" becomes "a b": octal 040 is 32, a space. A backslash without three octal digits
    // after it is copied as it stands.
    const bool octal = field[i] == '\\' && i + 3 < field.size() &&
                       std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                   field.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                   [](char c) { return c >= '0' && c <= '7'; });
    if (octal) {
      result += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      result += field[i];
    }
  }
  return result;
}

// Compares whole items, so "cpu" is found in "cpu,cpuacct" but not in "cpuset".
bool listHas(const std::string& commaList, const std::string& item) {
  const std::vector<std::string> items = split(commaList, ',');
  return std::find(items.begin(), items.end(), item) != items.end();
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<double> cpuMaxLimit(const std::string& cpuMax) {
  const std::vector<std::string> fields = words(cpuMax);
  if (fields.empty() || fields.size() > 2 || fields[0] == "max") return std::nullopt;
  // A period left out is the kernel's default, 100 ms.
  return limitOf(fields[0], fields.size() == 2 ? fields[1] : "100000");
}

std::optional<double> cfsQuotaLimit(const std::string& quota, const std::string& period) {
  const std::vector<std::string> q = words(quota), p = words(period);
  if (q.size() != 1 || p.size() != 1) return std::nullopt;
  return limitOf(q[0], p[0]);
}

CgroupPaths processCgroupPaths(const std::string& procSelfCgroup) {
  CgroupPaths paths;
  for (const std::string& line : split(procSelfCgroup, '\n')) {
    const std::size_t first = line.find(':');
    // Without a first colon the search must be skipped: npos + 1 wraps to 0 and would start again
    // at the line's beginning.
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
    // Takes everything after the second colon, so a path that contains colons itself stays whole.
    const std::string path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      paths.unified = path;
    } else if (listHas(controllers, "cpu")) {
      paths.cpuController = path;
    }
  }
  return paths;
}

CgroupMounts cgroupMounts(const std::string& mountinfo) {
  CgroupMounts mounts;
  for (const std::string& line : split(mountinfo, '\n')) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const std::vector<std::string> fields = words(line);
    // The number of optional fields varies, so the type and super options can be located only from
    // the dash. A line without one has end() here and fails the last test below.
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 6 || dash - fields.begin() < 6 || fields.end() - dash < 4) continue;
    // Unescaping comes after the split into words; done earlier, a space in a path would break its
    // field in two.
    const CgroupMount mount{unescaped(fields[3]), unescaped(fields[4])};
    const std::string& type = dash[1];
    const std::string& superOptions = dash[3];
    // The first mount of each kind is kept when a hierarchy is mounted more than once.
    if (type == "cgroup2" && !mounts.unified) mounts.unified = mount;
    if (type == "cgroup" && listHas(superOptions, "cpu") && !mounts.cpuController) mounts.cpuController = mount;
  }
  return mounts;
}

// With root "/docker/ab" mounted on "/sys/fs/cgroup", the path "/docker/ab/x/y" gives
// "/sys/fs/cgroup/x/y", "/sys/fs/cgroup/x" and "/sys/fs/cgroup". Both the path and the root must
// begin with a slash.
std::vector<std::string> groupDirectories(const CgroupMount& mount, const std::string& path) {
  const std::string root = withoutTrailingSlash(mount.root);
  const std::string group = withoutTrailingSlash(path);
  std::string below;  // the group's path under the mount's root, "" for the root itself
  if (root == "/") {
    below = group == "/" ? "" : group;
  } else if (group.compare(0, root.size(), root) == 0 && (group.size() == root.size() || group[root.size()] == '/')) {
    below = group.substr(root.size());
  }
  // The added slash lets the search also find a ".." that ends the path.
  if ((below + "/").find("/../") != std::string::npos) below.clear();  // never a directory outside the mount
  const std::string top = withoutTrailingSlash(mount.mountPoint);
  std::vector<std::string> directories;
  for (;;) {
    directories.push_back(top + below);
    if (below.empty()) break;
    // Cuts the last component. As `below` starts with a slash, it ends up empty, and the mount
    // point itself is the last directory listed.
    below.erase(below.rfind('/'));
  }
  return directories;
}
