#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

// Helpers shared by every test suite: scratch directories, running programs,
// making media with the system's ffmpeg, reading event lines.
namespace testsupport {

// A fresh directory under the system temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct CommandResult {
  int status = -1;        // exit status, or 128 + signal number when killed
  std::string out;        // standard output
  std::string err;        // standard error
};

// Runs argv[0] (a path) with the given arguments and extra environment
// variables; `unset` names variables removed from the inherited environment.
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {},
                         const std::vector<std::string>& unset = {});

// Runs the system ffmpeg ("-y -hide_banner -loglevel error" + args) and fails
// the current test when it does not succeed.
void makeMedia(const std::vector<std::string>& args);

// The engine binary under test.
std::string enginePath();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Each non-empty line of the engine's standard output parsed as JSON.
std::vector<nlohmann::json> parseEvents(const std::string& out);

}  // namespace testsupport
