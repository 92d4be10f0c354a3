#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quietlark-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

namespace {

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& env,
                                         const std::vector<std::string>& unset) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    bool dropped = env.count(name) > 0;
    for (const auto& u : unset) dropped = dropped || u == name;
    if (!dropped) result.push_back(text);
  }
  for (const auto& [name, value] : env) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

std::string drain(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

struct Spawned {
  pid_t pid = 0;
  int out = -1;  // read ends
  int err = -1;
};

// Starts argv[0] with standard input from the null device and both output
// streams piped to the caller. The pipes are close-on-exec, so that only the
// program's own copies reach it and none leaks to what it starts.
Spawned spawnPiped(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& unset) {
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = environmentWith(env, unset);
  auto argp = pointers(args);
  auto envp = pointers(environment);
  Spawned spawned;
  int rc = posix_spawn(&spawned.pid, argv.at(0).c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("spawn of " + argv.at(0) + " failed: " + std::to_string(rc));
  }
  spawned.out = outPipe[0];
  spawned.err = errPipe[0];
  return spawned;
}

int reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env,
                         const std::vector<std::string>& unset) {
  CommandResult result;
  Spawned spawned;
  try {
    spawned = spawnPiped(argv, env, unset);
  } catch (const std::runtime_error& error) {
    result.err = error.what();
    return result;
  }
  std::thread errReader([&] { result.err = drain(spawned.err); });
  result.out = drain(spawned.out);
  errReader.join();
  result.status = reap(spawned.pid);
  return result;
}

BackgroundCommand::BackgroundCommand(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env,
                                     const std::vector<std::string>& unset) {
  Spawned spawned = spawnPiped(argv, env, unset);
  pid_ = spawned.pid;
  output_ = spawned.out;
  errReader_ = std::thread([this, err = spawned.err] { err_ = drain(err); });
}

BackgroundCommand::~BackgroundCommand() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    finish();
  }
}

bool BackgroundCommand::readUntil(const std::function<bool(const std::string& line)>& wanted) {
  char buffer[4096];
  for (;;) {
    for (std::size_t end = out_.find('\n', unread_); end != std::string::npos; end = out_.find('\n', unread_)) {
      const std::string line = out_.substr(unread_, end - unread_);
      unread_ = end + 1;
      if (wanted(line)) return true;
    }
    const ssize_t n = read(output_, buffer, sizeof buffer);
    if (n <= 0) return false;
    out_.append(buffer, static_cast<std::size_t>(n));
  }
}

void BackgroundCommand::signal(int number) const { kill(pid_, number); }

CommandResult BackgroundCommand::finish() {
  CommandResult result;
  if (output_ >= 0) {
    out_ += drain(output_);
    output_ = -1;
  }
  if (errReader_.joinable()) errReader_.join();
  result.out = out_;
  result.err = err_;
  result.status = reap(pid_);
  reaped_ = true;
  return result;
}

TinyDisk::TinyDisk(const std::string& at, const std::string& size) : path_(at) {
  mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

TinyDisk::~TinyDisk() {
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

void makeMedia(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-y", "-hide_banner", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult result = runCommand(argv);
  ASSERT_EQ(result.status, 0) << "ffmpeg failed: " << result.err;
}

std::string enginePath() { return QUIETLARK_ENGINE_PATH; }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<nlohmann::json> parseEvents(const std::string& out) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) events.push_back(nlohmann::json::parse(line));
  }
  return events;
}

}  // namespace testsupport
