#pragma once

#include <functional>
#include <string>

// The user's result while it is being written: a file beside the name it is
// to have, under a name the output naming never gives (it ends in ".part"),
// so that a result appears under its own name whole or not at all. Removed
// when the run fails (here) or is terminated (through pendingOutput).
class UnfinishedResult {
 public:
  // Claims "<intended>.part" (or "<intended>.<n>.part" when that is taken).
  explicit UnfinishedResult(const std::string& intended);
  ~UnfinishedResult();
  UnfinishedResult(const UnfinishedResult&) = delete;
  UnfinishedResult& operator=(const UnfinishedResult&) = delete;

  const std::string& path() const { return path_; }

  // Renames the finished file to the name `chooseName` gives, asking again
  // when a file took that name meanwhile: nothing is ever replaced. Returns
  // the name the result got.
  std::string publish(const std::function<std::string()>& chooseName);

 private:
  std::string path_;
  bool published_ = false;
};
