#pragma once

#include "platform/Environment.h"

// Replaces the process with a fresh run of its own executable, with the same
// arguments and `setting` added to its environment: for settings that a
// library reads while it loads, before main. Returns only when the restart
// fails, with the process as it was.
void restartWith(const EnvironmentSetting& setting, char** argv);
