#pragma once

#include <array>

// The stages of a run as the "stage" and "progress" events name them.
namespace stageName {
inline constexpr const char* extract = "extract";
inline constexpr const char* speed = "speed";  // only when the speed differs from 1
inline constexpr const char* load = "load";
inline constexpr const char* clean = "clean";  // named by "progress" only
inline constexpr const char* exporting = "export";
}  // namespace stageName

// In the order a run goes through them.
inline constexpr std::array<const char*, 5> allStages{stageName::extract, stageName::speed, stageName::load,
                                                      stageName::clean, stageName::exporting};
