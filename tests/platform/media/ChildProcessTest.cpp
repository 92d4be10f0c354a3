/*
 * Starts real, short-lived programs, mostly /bin/sh scripts, and checks what they report about
 * themselves: streams, arguments, signals, open pipes and process group. The usual path is
 * launchChild, then readToEnd on a pipe, then reapChild for the exit status. Reading comes before
 * reaping, because a child blocked on a full pipe would never exit. The last tests cover waiting
 * without reaping and writing to a pipe whose reader has gone.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <sstream>
#include <system_error>

#include "platform/ChildProcess.h"
#include "platform/FileDescriptor.h"
#include "support/TestSupport.h"

namespace {

ChildProcess shell(const std::string& script, ChildStream output = ChildStream::pipe,
                   ChildStream error = ChildStream::pipe) {
  return launchChild({"/bin/sh", {"-c", script}, output, error});
}

TEST(LaunchChild, PipesBothStreamsSeparately) {
  ChildProcess child = shell("printf out; printf err >&2; exit 7");
  // Reading one stream to its end before the other works only because the texts are tiny: a child
  // that filled the error pipe would block while this call waited for its output to close.
  EXPECT_EQ(readToEnd(child.output), "out");
  EXPECT_EQ(readToEnd(child.error), "err");
  EXPECT_EQ(reapChild(child.id), 7);
}

TEST(LaunchChild, DiscardedStreamsHaveNoPipe) {
  ChildProcess child = shell("printf lost; printf kept >&2", ChildStream::discard, ChildStream::pipe);
  EXPECT_FALSE(child.output.isOpen());
  EXPECT_EQ(readToEnd(child.error), "kept");
  EXPECT_EQ(reapChild(child.id), 0);
}

TEST(LaunchChild, ArgumentsArriveUnchangedAndArgumentZeroIsTheExecutable) {
  // After `-c script`, sh takes the next argument as $0, so "-x" is printed first. printf repeats
  // its format for each argument, so the bars show that the space and the empty argument survive.
  ChildProcess child = launchChild({"/bin/sh", {"-c", "printf '%s|' \"$0\" \"$@\"", "-x", "a b", "", "pipe:1"}});
  EXPECT_EQ(readToEnd(child.output), "-x|a b||pipe:1|");
  reapChild(child.id);
  // cmdline holds the arguments separated by NUL bytes, which tr turns into spaces; the text
  // therefore starts with argument zero.
  ChildProcess named = launchChild({"/bin/sh", {"-c", "printf %s \"$(cat /proc/$$/cmdline | tr '\\0' ' ')\""}});
  EXPECT_EQ(readToEnd(named.output).rfind("/bin/sh -c", 0), 0u);
  reapChild(named.id);
}

// The signal set of one line of /proc/PID/status, such as "SigBlk".
unsigned long long signalSet(const std::string& status, const std::string& name) {
  size_t at = status.find(name + ":\t");
  // A missing line gives all bits set, so the checks for zero fail instead of passing unnoticed.
  // Otherwise the 16 hex digits start after the colon and tab.
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + name.size() + 2, 16), nullptr, 16);
}

// Signal n is bit n - 1 in these masks: SIGTERM, 15, is 0x4000.
unsigned long long bit(int signalNumber) { return 1ull << (signalNumber - 1); }

TEST(LaunchChild, ChildStartsWithNullInputAndDefaultSignals) {
  // The engine's own arrangement: SIGTERM blocked, SIGPIPE ignored.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigset_t previous;
  // A blocked mask and ignored signals both survive fork and exec, so the child starts with
  // defaults only if launchChild resets them.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  auto previousPipe = signal(SIGPIPE, SIG_IGN);
  // `read` meets the end of the null input at once and fails, so "input" is not printed. The
  // status is that of cat, which inherits its signals from the shell.
  ChildProcess child = shell("read -r x && echo input; cat /proc/self/status");
  std::string report = readToEnd(child.output);
  reapChild(child.id);
  // Restored before the expectations, so that later tests run with the usual signals.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  signal(SIGPIPE, previousPipe);
  EXPECT_EQ(report.find("input"), std::string::npos);
  EXPECT_EQ(signalSet(report, "SigBlk"), 0u) << report;
  EXPECT_EQ(signalSet(report, "SigIgn") & (bit(SIGTERM) | bit(SIGPIPE)), 0u) << report;
}

TEST(LaunchChild, PipesAreNotInheritedByLaterChildren) {
  ChildProcess first = shell("sleep 5");
  struct stat pipeStat {};
  // Both ends of a pipe share one inode, and /proc lists them as "pipe:[inode]", so this number
  // reveals either end in the second child. A leaked write end would hold back the end of file for
  // whoever reads the first child.
  ASSERT_EQ(fstat(first.output.get(), &pipeStat), 0);
  ChildProcess second = shell("for f in /proc/self/fd/*; do readlink \"$f\"; done");
  std::string open = readToEnd(second.output);
  reapChild(second.id);
  askToTerminate(first.id);
  // Death by a signal is reported the way a shell does it, as 128 plus its number: 143 here.
  EXPECT_EQ(reapChild(first.id), 128 + SIGTERM);
  EXPECT_EQ(open.find("pipe:[" + std::to_string(pipeStat.st_ino) + "]"), std::string::npos) << open;
  EXPECT_NE(open.find("pipe:["), std::string::npos) << "its own output pipe is listed: " << open;
}

TEST(LaunchChild, OwnProcessGroupOnlyWhenAsked) {
  // The fifth field of /proc/self/stat is the process group.
  const std::string groupOfSelf = "read -r pid name state parent group rest < /proc/self/stat; echo $pid $group";
  for (bool own : {false, true}) {
    ChildLaunch launch{"/bin/sh", {"-c", groupOfSelf}};
    launch.ownProcessGroup = own;
    ChildProcess child = launchChild(launch);
    std::istringstream ids(readToEnd(child.output));
    reapChild(child.id);
    pid_t pid = 0;
    pid_t group = 0;
    ids >> pid >> group;
    // The shell reads the file with its builtin `read`, so /proc/self is the launched process
    // itself; a separate cat would report its own id.
    EXPECT_EQ(pid, child.id);
    EXPECT_EQ(group, own ? child.id : getpgrp()) << "own group asked: " << own;
  }
}

TEST(LaunchChild, FailureToStartIsASystemError) {
  testsupport::TempDir directory;
  testsupport::writeFile(directory.file("plain"), "#!/bin/sh\n");
  testsupport::writeFile(directory.file("garbage"), "not a program");
  // The execute bit gets this file past the permission check that stops "plain", so it fails on
  // its content with ENOEXEC.
  chmod(directory.file("garbage").c_str(), 0755);
  struct Case {
    std::string path;
    int error;
  };
  for (const Case& c : {Case{directory.file("missing"), ENOENT}, Case{"", ENOENT},
                        Case{directory.file("plain"), EACCES}, Case{directory.path(), EACCES},
                        Case{directory.file("garbage"), ENOEXEC}}) {
    // The failure must reach the caller as an exception carrying the errno of the start, not as a
    // child that exits with an error status.
    try {
      launchChild({c.path, {}});
      ADD_FAILURE() << "launched " << c.path;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.error) << c.path;
    }
  }
}

TEST(AwaitExit, LeavesTheChildToBeReaped) {
  ChildProcess child = shell("exit 3");
  awaitExit(child.id);
  // Exited but not reaped: the id still belongs to it.
  EXPECT_EQ(kill(child.id, 0), 0);
  EXPECT_EQ(reapChild(child.id), 3);
  EXPECT_EQ(kill(child.id, 0), -1);
}

TEST(WriteAll, WritesEverythingAndReportsAClosedReader) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  FileDescriptor readEnd(ends[0]);
  std::string line(1000, 'x');
  // 1000 bytes fit in the pipe's buffer, so this write does not block although nobody is reading
  // yet.
  EXPECT_TRUE(writeAll(ends[1], line));
  // Without this close, readToEnd would wait forever for the end of the file.
  close(ends[1]);
  EXPECT_EQ(readToEnd(readEnd), line);

  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  // Writing to a pipe without a reader raises SIGPIPE, which would end the test program; when
  // ignored, the write fails and writeAll can return false.
  auto previousPipe = signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(writeAll(ends[1], line));
  signal(SIGPIPE, previousPipe);
  close(ends[1]);
}

}  // namespace
