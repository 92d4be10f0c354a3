#include "core/Evaluate.h"

#include <c10/util/Exception.h>

#include <stdexcept>

#include "core/chunks/CoreError.h"

Evaluate defaultEvaluate() {
  return [](const EvaluateBody& body) {
    try {
      body();
    } catch (const c10::Error& error) {
      // The array library's own message, without the C++ backtrace it appends.
      throw CoreError(CoreError::Kind::caught, error.what_without_backtrace());
    } catch (const CoreError&) {
      throw;
    } catch (const std::runtime_error& error) {
      // Some of the library's checks raise a plain runtime_error (a view of
      // a shape that does not fit its array, say).
      throw CoreError(CoreError::Kind::caught, error.what());
    }
  };
}
