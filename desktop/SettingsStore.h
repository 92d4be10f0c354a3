#pragma once

#include <optional>
#include <string>

#include "desktop/JobSettings.h"

// Where the window's settings live between runs: text values by key. The
// platform's own place (QSettings) stands behind it; the tests use memory.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual std::optional<std::string> value(const std::string& key) const = 0;
  virtual void setValue(const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& key) = 0;
};

// The settings last saved; a value that is missing, unreadable or out of
// range is the default (a hand-edited file never reaches the engine as is).
JobSettings loadSettings(const SettingsStore& store);
void saveSettings(SettingsStore& store, const JobSettings& settings);
