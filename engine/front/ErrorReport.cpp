/*
 * Turns the exception that ended a run into the code and detail of one error event. The handlers
 * in describeFailure sort it by type, system errors get their text from the helpers above, and
 * reportError emits the result before it prints any usage text.
 */
#include "engine/front/ErrorReport.h"

#include <cerrno>
#include <system_error>

#include "engine/protocol/ErrorCodes.h"
#include "engine/protocol/EngineError.h"
#include "engine/protocol/Events.h"
#include "engine/front/Usage.h"

namespace {

bool isErrnoCategory(const std::error_category& category) {
  // Errno values can arrive under either category, so both count as POSIX here and in the
  // disk-full test.
  return category == std::generic_category() || category == std::system_category();
}

// Domain, code and message, then the context the raiser gave when it adds
// anything ("launch /usr/bin/ffmpeg: No such file or directory").
std::string systemErrorText(const std::system_error& error) {
  const std::error_code& code = error.code();
  std::string domain = isErrnoCategory(code.category()) ? "POSIX" : code.category().name();
  std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code.value()) + " \"" +
                     code.message() + "\"";
  std::string context = error.what();
  // A system_error built from a code alone has what() equal to the message, and repeating it in
  // brackets would add nothing.
  return context == code.message() ? text : text + " (" + context + ")";
}

ErrorFields describeSystemError(const std::system_error& error) {
  if (isErrnoCategory(error.code().category()) && error.code().value() == ENOSPC) {
    return {errorCode::disk, error.code().message()};
  }
  return {errorCode::unexpected, systemErrorText(error)};
}

}  // namespace

ErrorFields describeFailure(std::exception_ptr failure) {
  try {
    // Rethrowing is the way to recover the type; the pointer must hold an exception. The
    // system_error handler has to stay ahead of std::exception, its base, or a full disk would be
    // reported as unexpected.
    std::rethrow_exception(failure);
  } catch (const EngineError& error) {
    return {error.code, error.detail};
  } catch (const std::system_error& error) {
    return describeSystemError(error);
  } catch (const std::exception& error) {
    return {errorCode::unexpected, error.what()};  // the core's errors: caught("..."), unknownExtension("...")
  } catch (...) {
    return {errorCode::unexpected, "unknown failure"};
  }
}

void reportError(EventSink& events, std::exception_ptr failure) {
  ErrorFields fields = describeFailure(failure);
  ErrorEvent error;
  error.code = fields.code;
  error.detail = fields.detail;
  emitEvent(events, error);
  if (fields.code == errorCode::usage) printUsage();
}
