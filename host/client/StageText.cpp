#include "host/client/StageText.h"

#include <cmath>
#include <map>

std::string stageLabel(const std::string& stage) {
  static const std::map<std::string, std::string> labels{
      {"extract", "extract sound"}, {"speed", "change speed"}, {"load", "load model"},
      {"clean", "remove noise"},    {"export", "write result"},
  };
  const auto found = labels.find(stage);
  return found == labels.end() ? stage : found->second;
}

std::string percentText(const StageProgress& stage) {
  if (!stage.fraction) return "";
  // Floor, so 100% means finished rather than 99.5% done.
  return std::to_string(static_cast<int>(std::floor(*stage.fraction * 100.0))) + "%";
}
