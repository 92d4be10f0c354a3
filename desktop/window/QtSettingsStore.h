/*
 * Adapts QSettings to the SettingsStore interface, converting between UTF-8 std::string and
 * QString in both directions, so callers of the interface handle no Qt types.
 */
#pragma once

#include <QSettings>

#include "desktop/SettingsStore.h"

// The settings in the platform's usual place: on Linux
// ~/.config/quietlark/quietlark-desktop.conf (XDG_CONFIG_HOME when set).
class QtSettingsStore : public SettingsStore {
 public:
  QtSettingsStore() : settings_("quietlark", "quietlark-desktop") {}
  std::optional<std::string> value(const std::string& key) const override {
    const QVariant value = settings_.value(QString::fromStdString(key));
    // An invalid QVariant means the key is absent, which keeps a missing setting distinct from one
    // stored as empty text.
    if (!value.isValid()) return std::nullopt;
    return value.toString().toStdString();
  }
  void setValue(const std::string& key, const std::string& value) override {
    settings_.setValue(QString::fromStdString(key), QString::fromStdString(value));
  }
  void remove(const std::string& key) override { settings_.remove(QString::fromStdString(key)); }

 private:
  QSettings settings_;
};
