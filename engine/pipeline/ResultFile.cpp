#include "engine/pipeline/ResultFile.h"

#include <unistd.h>

#include "engine/tool/PendingOutput.h"
#include "platform/FileNames.h"

namespace {

const char* const unfinishedExtension = ".part";

std::string claimUnfinishedName(const std::string& intended) {
  std::string candidate = intended + unfinishedExtension;
  for (int n = 2; !claimNewFile(candidate); ++n) {
    candidate = intended + "." + std::to_string(n) + unfinishedExtension;
  }
  return candidate;
}

}  // namespace

UnfinishedResult::UnfinishedResult(const std::string& intended) : path_(claimUnfinishedName(intended)) {
  pendingOutput.hold(path_);
}

UnfinishedResult::~UnfinishedResult() {
  // Removed before the slot lets go of it, so that a signal in between
  // finds it gone rather than left behind.
  if (!published_) ::unlink(path_.c_str());
  pendingOutput.release();
}

std::string UnfinishedResult::publish(const std::function<std::string()>& chooseName) {
  for (;;) {
    const std::string name = chooseName();
    if (renameWithoutReplacing(path_, name)) {
      published_ = true;
      return name;
    }
  }
}
