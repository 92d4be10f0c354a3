/*
 * Asks the system whether a standard stream is a terminal and how wide it is, with one shared
 * query so that both width functions fall back alike.
 */
#include "host/terminal/platform/Terminal.h"

// isatty and the TIOCGWINSZ ioctl: POSIX terminals, as on macOS.

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int fallbackColumns = 80;

int columnsOf(int descriptor) {
  winsize size{};
  // A terminal may answer with zero columns, which counts as not knowing.
  if (ioctl(descriptor, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return fallbackColumns;
  return size.ws_col;
}

}  // namespace

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int terminalColumns() { return columnsOf(STDOUT_FILENO); }

std::optional<int> terminalWidth(StandardStream stream) {
  const int descriptor = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
  // Checked first, since the fallback would otherwise report 80 columns for a file.
  if (isatty(descriptor) != 1) return std::nullopt;
  return columnsOf(descriptor);
}
