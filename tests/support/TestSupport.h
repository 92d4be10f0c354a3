#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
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
  int signal = 0;         // the signal that ended it; 0 when it exited
  std::string out;        // standard output
  std::string err;        // standard error
};

// Runs argv[0] (a path) with the given arguments and extra environment
// variables; `unset` names variables removed from the inherited environment.
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {},
                         const std::vector<std::string>& unset = {});

// A program started like runCommand's but left running: its standard output
// comes back on a pipe, its standard error goes where the test's goes. One
// not finished by its owner is killed and reaped.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                    const std::vector<std::string>& unset = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  int id() const { return id_; }
  void signal(int number) const;

  // Reads standard output until it holds `text`; false when it ended first.
  bool readUntil(const std::string& text);

  // Reads standard output to its end, then waits for the exit. `out` holds
  // everything read, readUntil's share included; `err` stays empty.
  CommandResult finish();

 private:
  bool readSome();

  int id_ = -1;
  int output_ = -1;
  std::string out_;
  bool finished_ = false;
};

// Waits up to `seconds` for no process other than this one to have `text` in
// its command line; the ids of those still there, which are then killed so
// that a failing test leaves nothing behind.
std::vector<int> processesLeftMentioning(const std::string& text, double seconds = 5);
// A program running in the background, its standard output read by the test
// line by line as it comes, its standard error collected on a thread.
class BackgroundCommand {
 public:
  BackgroundCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                    const std::vector<std::string>& unset = {});
  // Ends the program with SIGKILL if it still runs, and reaps it.
  ~BackgroundCommand();
  BackgroundCommand(const BackgroundCommand&) = delete;
  BackgroundCommand& operator=(const BackgroundCommand&) = delete;

  // Reads standard output until a whole line for which `wanted` answers true
  // (true), or to its end (false).
  bool readUntil(const std::function<bool(const std::string& line)>& wanted);
  void signal(int number) const;
  // Reads standard output to its end and reaps the program.
  CommandResult finish();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int output_ = -1;
  std::string out_;
  std::size_t unread_ = 0;  // where the lines not yet handed to readUntil begin
  std::string err_;
  std::thread errReader_;
  bool reaped_ = false;
};

// A tmpfs of `size` (mount's notation, "64k") over an existing directory, so
// that a writer meets a full disk; unmounted again at the end. Mounting needs
// privileges a developer's machine may not give: check mounted().
class TinyDisk {
 public:
  TinyDisk(const std::string& at, const std::string& size);
  ~TinyDisk();
  TinyDisk(const TinyDisk&) = delete;
  TinyDisk& operator=(const TinyDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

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
