#include <gtest/gtest.h>

#include "core/chunks/CoreError.h"
#include "engine/front/ErrorReport.h"

namespace {

// The core's failures reach the entry point as they are and are shown with
// their own description.
TEST(DescribeFailure, CoreErrorsAreUnexpectedWithTheirDescription) {
  struct Case {
    CoreError error;
    std::string detail;
  };
  for (const Case& c : {Case{CoreError(CoreError::Kind::unknownExtension, "bin"), "unknownExtension(\"bin\")"},
                        Case{CoreError(CoreError::Kind::caught, "shape \"[1, 2]\" is invalid"),
                             "caught(\"shape \\\"[1, 2]\\\" is invalid\")"},
                        Case{CoreError(CoreError::Kind::missingWeight, "mask_decoder.final_conv.bias"),
                             "missing weight mask_decoder.final_conv.bias"}}) {
    ErrorFields fields = describeFailure(std::make_exception_ptr(c.error));
    EXPECT_EQ(fields.code, "unexpected");
    EXPECT_EQ(fields.detail, c.detail);
  }
}

}  // namespace
