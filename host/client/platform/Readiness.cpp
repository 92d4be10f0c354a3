/*
 * Turns a list of descriptors into one poll call and hands back its answers by position.
 */
#include "host/client/platform/Readiness.h"

// POSIX poll, as on macOS.

#include <poll.h>

#include <cerrno>
#include <system_error>

std::vector<bool> waitReadable(const std::vector<int>& descriptors, int timeoutMs) {
  std::vector<pollfd> watched;
  for (int descriptor : descriptors) watched.push_back({descriptor, POLLIN, 0});
  std::vector<bool> ready(descriptors.size(), false);
  if (poll(watched.data(), watched.size(), timeoutMs) < 0) {
    if (errno == EINTR) return ready;
    throw std::system_error(errno, std::generic_category(), "wait for the engine");
  }
  // Any event counts, not just POLLIN: a closed pipe may report POLLHUP alone, and its end of file
  // still has to be read.
  for (size_t i = 0; i < watched.size(); ++i) ready[i] = watched[i].revents != 0;
  return ready;
}
