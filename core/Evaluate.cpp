#include "core/Evaluate.h"

#include <c10/util/Exception.h>

#include "core/CoreError.h"

Evaluate defaultEvaluate() {
  return [](const EvaluateBody& body) {
    try {
      body();
    } catch (const c10::Error& error) {
      // The array library's own message, without the C++ backtrace it appends.
      throw CoreError(CoreError::Kind::caught, error.what_without_backtrace());
    }
  };
}
