/*
 * Sends bytes straight to the standard descriptors through writeAll, past any stdio or iostream
 * buffer.
 */
#include "platform/StandardStreams.h"

#include <unistd.h>

#include "platform/FileDescriptor.h"

bool writeStandardOutput(const std::string& bytes) { return writeAll(STDOUT_FILENO, bytes); }

bool writeStandardError(const std::string& bytes) { return writeAll(STDERR_FILENO, bytes); }
