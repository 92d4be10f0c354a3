#include "platform/Restart.h"

// POSIX execv on the program's own path (platform/ProgramPath.h), as on macOS.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/ProgramPath.h"

void restartWith(const EnvironmentSetting& setting, char** argv) {
  const std::string self = programPath();
  if (setenv(setting.name, setting.value, 1) != 0) return;
  execv(self.c_str(), argv);
  unsetenv(setting.name);  // still this process: leave its environment as it was
}
