#include "platform/StandardStreams.h"

// Standard output and error through POSIX write, as on macOS.

#include <unistd.h>

#include "platform/FileDescriptor.h"

bool writeStandardOutput(const std::string& bytes) { return writeAll(STDOUT_FILENO, bytes); }

bool writeStandardError(const std::string& bytes) { return writeAll(STDERR_FILENO, bytes); }
