/*
 * Asks isatty and ioctl what standard output is connected to.
 */
#include "host/platform/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int terminalColumns() {
  constexpr int fallbackColumns = 80;
  winsize size{};
  // The call can succeed and still report zero columns.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return fallbackColumns;
  return size.ws_col;
}
