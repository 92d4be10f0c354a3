/*
 * Starts programs with posix_spawn and collects what they print through pipes, both for callers
 * that wait for the whole run and for those that leave it running. The parent gives a pipe's write
 * end to spawn, reads the other end until end of file and only then reaps the child, so a child
 * with much to print is not stuck on a full pipe while the parent waits for its exit. The
 * background classes keep this order in finish(), which their destructors call after SIGKILL.
 * Scratch directories, small disks, file access and a search of /proc for leftover processes
 * complete the set.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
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
  // mkdtemp writes the chosen name over the X's in place, so the pattern must be a mutable string
  // and is a usable path only after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

namespace {

// Inherited entries named in `env` or `unset` are dropped before `env` is appended, so no name in
// `env` appears twice: PATH=/bin with env {PATH: /x} leaves just PATH=/x. A name in both ends up
// set.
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

// The result borrows the strings' own buffers, so they must outlive it unchanged. The closing null
// marks the end of the array for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Takes ownership of the descriptor. The loop ends when every copy of the pipe's write end is
// closed, which includes copies inherited by the child's own children.
std::string drain(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

struct Pipe {
  int readEnd = -1;
  int writeEnd = -1;
};

// Close-on-exec, so that only the copy placed on a child's standard stream
// reaches it, and none leaks to the programs it starts in turn.
Pipe makePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {ends[0], ends[1]};
}

// Starts argv[0] with standard input from the null device and the given
// descriptors as standard output and, unless -1, standard error; closes them
// here. The id, or -1 with `spawnError` set.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::vector<std::string>& unset, int out, int err, int& spawnError) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = environmentWith(env, unset);
  auto argp = pointers(args);
  auto envp = pointers(environment);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno.
  spawnError = posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, its reads would never meet end of file.
  close(out);
  if (err >= 0) close(err);
  return spawnError == 0 ? pid : -1;
}

void reap(pid_t pid, CommandResult& result) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // An exit with 3 gives status 3 and signal 0; death by SIGKILL (9) gives status 137 and signal
  // 9.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + result.signal;
}

std::string commandLine(const fs::path& process) {
  std::string bytes = readFile((process / "cmdline").string());
  // The kernel separates arguments with null bytes; as spaces, a searched text can span several
  // arguments, such as "--input a.wav".
  std::replace(bytes.begin(), bytes.end(), '\0', ' ');
  return bytes;
}

std::vector<int> processesMentioning(const std::string& text) {
  std::vector<int> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    // Skips entries such as "self" and "meminfo", and keeps stoi from throwing on them. A process
    // that ends during the scan reads as an empty command line.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int id = std::stoi(name);
    if (id != getpid() && commandLine(entry.path()).find(text) != std::string::npos) found.push_back(id);
  }
  return found;
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env,
                         const std::vector<std::string>& unset) {
  Pipe out = makePipe();
  Pipe err = makePipe();
  CommandResult result;
  int spawnError = 0;
  pid_t pid = spawn(argv, env, unset, out.writeEnd, err.writeEnd, spawnError);
  if (pid < 0) {
    close(out.readEnd);
    close(err.readEnd);
    // The status stays at its default of -1, which tells a failed start from an exit code.
    result.err = "spawn failed: " + std::to_string(spawnError);
    return result;
  }
  // Both streams are drained at once: reading one after the other would deadlock if the child
  // filled the second pipe while the first was still open. The join comes before anyone reads
  // result.err.
  std::thread errReader([&] { result.err = drain(err.readEnd); });
  result.out = drain(out.readEnd);
  errReader.join();
  reap(pid, result);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env,
                                     const std::vector<std::string>& unset) {
  Pipe out = makePipe();
  int spawnError = 0;
  id_ = spawn(argv, env, unset, out.writeEnd, -1, spawnError);
  output_ = out.readEnd;
  if (id_ < 0) {
    // A constructor that throws gets no destructor call, so the pipe is closed here.
    close(output_);
    throw std::runtime_error("cannot start " + argv.at(0) + ": error " + std::to_string(spawnError));
  }
}

BackgroundProcess::~BackgroundProcess() {
  if (!finished_) {
    // The kill comes first because finish() reads until the program's output ends, which a running
    // program might never let happen.
    kill(id_, SIGKILL);
    finish();
  }
}

void BackgroundProcess::signal(int number) const { kill(id_, number); }

bool BackgroundProcess::readSome() {
  char buffer[4096];
  ssize_t n;
  while ((n = read(output_, buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return false;
  out_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool BackgroundProcess::readUntil(const std::string& text) {
  // Searches all output so far, so text split across two reads is found, and text that arrived
  // earlier answers without reading.
  while (out_.find(text) == std::string::npos) {
    if (!readSome()) return false;
  }
  return true;
}

CommandResult BackgroundProcess::finish() {
  while (readSome()) {
  }
  close(output_);
  finished_ = true;
  CommandResult result;
  result.out = out_;
  reap(id_, result);
  return result;
}

// Scans at least once, even with `seconds` at 0, then every 20 ms until nothing matches or the
// time is up. An empty result means that all were gone in the last scan.
std::vector<int> processesLeftMentioning(const std::string& text, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<int> found = processesMentioning(text);
  while (!found.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    found = processesMentioning(text);
  }
  for (int id : found) kill(id, SIGKILL);
  return found;
}

BackgroundCommand::BackgroundCommand(const std::vector<std::string>& argv,
                                     const std::map<std::string, std::string>& env,
                                     const std::vector<std::string>& unset) {
  Pipe out = makePipe();
  Pipe err = makePipe();
  int spawnError = 0;
  pid_ = spawn(argv, env, unset, out.writeEnd, err.writeEnd, spawnError);
  if (pid_ < 0) {
    close(out.readEnd);
    close(err.readEnd);
    throw std::runtime_error("spawn of " + argv.at(0) + " failed: " + std::to_string(spawnError));
  }
  output_ = out.readEnd;
  // The descriptor is captured by value because `err` is gone once the constructor returns. The
  // thread fills err_, which may be read only after the join in finish().
  errReader_ = std::thread([this, fd = err.readEnd] { err_ = drain(fd); });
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
      // Moves on before asking `wanted`, so an accepted line is not offered again by the next
      // call. With "a\nbc" buffered, "a" is offered, unread_ becomes 2 and "bc" waits for its
      // newline.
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
  // drain closes the descriptor, and -1 records that. Whatever readUntil has already taken stays
  // at the front of out_.
  if (output_ >= 0) {
    out_ += drain(output_);
    output_ = -1;
  }
  if (errReader_.joinable()) errReader_.join();
  reap(pid_, result);
  result.out = out_;
  result.err = err_;
  reaped_ = true;
  return result;
}

TinyDisk::TinyDisk(const std::string& at, const std::string& size) : path_(at) {
  mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

TinyDisk::~TinyDisk() {
  // MNT_DETACH takes the mount away at once even if a file on it is still open.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

void makeMedia(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-y", "-hide_banner", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult result = runCommand(argv);
  // ASSERT_EQ returns from this function alone, so the calling test runs on unless it checks for
  // the failure itself.
  ASSERT_EQ(result.status, 0) << "ffmpeg failed: " << result.err;
}

std::string enginePath() { return QUIETLARK_ENGINE_PATH; }

// A file that cannot be opened gives an empty string, which the scan of /proc relies on.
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
    // A line that is not JSON makes parse throw.
    if (!line.empty()) events.push_back(nlohmann::json::parse(line));
  }
  return events;
}

}  // namespace testsupport
