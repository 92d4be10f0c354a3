/*
 * Runs a program to its end and collects its status, output and timing. Standard error is read on
 * a second thread while the calling thread reads standard output; the child is reaped only after
 * both reads are over.
 */
#include "evaluation/ChildRun.h"

#include <chrono>
#include <exception>
#include <thread>

#include "platform/ChildProcess.h"

ChildRun runToCompletion(const std::string& executable, const std::vector<std::string>& arguments) {
  const auto start = std::chrono::steady_clock::now();
  ChildProcess child = launchChild({executable, arguments, ChildStream::pipe, ChildStream::pipe});
  ChildRun run;
  // Both pipes are drained at once: a child that fills one while we wait on the
  // other would never finish.
  std::exception_ptr errorReadFailure;
  std::thread errorReader([&] {
    try {
      run.error = readToEnd(child.error);
    } catch (...) {
      // An exception leaving the thread's function would end the whole process, so it is carried
      // over to the caller.
      errorReadFailure = std::current_exception();
    }
  });
  std::exception_ptr outputReadFailure;
  try {
    run.output = readToEnd(child.output);
  } catch (...) {
    outputReadFailure = std::current_exception();
  }
  errorReader.join();
  run.status = reapChild(child.id);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Rethrown only now, with the thread joined and the child reaped; a failed output read goes
  // first.
  if (outputReadFailure) std::rethrow_exception(outputReadFailure);
  if (errorReadFailure) std::rethrow_exception(errorReadFailure);
  return run;
}

std::string lastLine(const std::string& text) {
  const auto end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return "";
  const auto newline = text.find_last_of('\n', end);
  // For "a\nbc\n", end is 3 and newline 1, which gives "bc".
  const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
  return text.substr(start, end + 1 - start);
}
