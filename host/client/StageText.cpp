/*
 * Turns a stage's name and share into the short words people see.
 */
#include "host/client/StageText.h"

#include <cmath>
#include <map>

#include "engine/protocol/Stages.h"

std::string stageLabel(const std::string& stage) {
  static const std::map<std::string, std::string> labels{
      {stageName::extract, "extract sound"}, {stageName::speed, "change speed"},
      {stageName::load, "load model"},       {stageName::clean, "remove noise"},
      {stageName::exporting, "write result"},
  };
  const auto found = labels.find(stage);
  // A stage the table lacks is shown under the engine's own word, so a new one still appears.
  return found == labels.end() ? stage : found->second;
}

std::string percentText(const StageProgress& stage) {
  // No known share gives empty text, which keeps it distinct from "0%".
  if (!stage.fraction) return "";
  // Floor, so 100% means finished rather than 99.5% done.
  return std::to_string(static_cast<int>(std::floor(*stage.fraction * 100.0))) + "%";
}
