#include "train/platform/Restart.h"

#include <unistd.h>

#include <cstdlib>

void restartWith(const EnvironmentSetting& setting, char** argv) {
  if (setenv(setting.name, setting.value, 1) != 0) return;
  execv("/proc/self/exe", argv);
  unsetenv(setting.name);  // still this process: leave its environment as it was
}
