// Writes a weights file for the network with seeded random values:
//   quietlark_make_weights --output PATH [--seed N] [--reference]
//       [--c1 N] [--cd N] [--cu N] [--co N] [--d N] [--k N] [--r N] [--blocks N]
//       [--lifting-kernel HxW] [--strided-kernel HxW] [--subpixel-kernel HxW]
//       [--head-kernel HxW] [--dtype f32|f16|bf16]
// Without size options it writes the reference configuration; the options
// override single sizes of it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "core/network/Safetensors.h"
#include "core/network/WeightsGenerator.h"

namespace {

// Parses `text` as a number from `minimum` to 1,000,000. std::stoll stops at the first character
// it cannot use, so `used` is compared with the full length: "12x" gives 2 against 3 and is
// rejected instead of passing as 12.
int64_t positive(const std::string& flag, const std::string& text, int64_t minimum = 1) {
  std::size_t used = 0;
  long long value = 0;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    // Text that does not start with a number, or overflows, ends here. For "abc" the 0 differs
    // from the length 3, so the check below raises the same message as for a number out of range.
    used = 0;
  }
  if (used != text.size() || value < minimum || value > 1'000'000) {
    throw std::invalid_argument(flag + " needs a whole number of at least " + std::to_string(minimum) +
                                ", not \"" + text + "\"");
  }
  return value;
}

// Splits at the first 'x', so "3x5" gives {3, 5}. With "3x5x7" the second part is "5x7", which
// positive() refuses, and so it does an empty part, as both sizes must be at least 1.
KernelSize kernelSize(const std::string& flag, const std::string& text) {
  const auto x = text.find('x');
  if (x == std::string::npos) throw std::invalid_argument(flag + " needs HxW, not \"" + text + "\"");
  return {positive(flag, text.substr(0, x)), positive(flag, text.substr(x + 1))};
}

// The spelling must match exactly; "F32" is refused. The map is built once, on the first call.
at::ScalarType elementType(const std::string& text) {
  static const std::map<std::string, at::ScalarType> types{
      {"f32", at::kFloat}, {"f16", at::kHalf}, {"bf16", at::kBFloat16}};
  const auto found = types.find(text);
  if (found == types.end()) throw std::invalid_argument("--dtype takes f32, f16 or bf16, not \"" + text + "\"");
  return found->second;
}

// The defaults are complete apart from the output path: parse() only overwrites what the command
// line names, and every size left out keeps its reference value.
struct Request {
  std::string output;
  uint64_t seed = 0;
  NetworkConfig config = referenceConfig();
};

// Applies the options from left to right, so the last of a repeated option wins.
Request parse(int argc, char** argv) {
  Request request;
  NetworkConfig& c = request.config;
  using Setter = std::function<void(const std::string&, const std::string&)>;
  // Maps each option that takes a value to the code that stores it. The setters receive the
  // option's own name so that positive() and kernelSize() can put it in their messages. They hold
  // references to `request` and `c`, so the table must not outlive this call. Only --seed and
  // --blocks accept 0. A new option with a value needs just an entry here.
  const std::map<std::string, Setter> valued{
      {"--output", [&](const std::string&, const std::string& v) { request.output = v; }},
      {"--seed", [&](const std::string& f, const std::string& v) { request.seed = uint64_t(positive(f, v, 0)); }},
      {"--c1", [&](const std::string& f, const std::string& v) { c.liftingChannels = positive(f, v); }},
      {"--cd", [&](const std::string& f, const std::string& v) { c.denseChannels = positive(f, v); }},
      {"--cu", [&](const std::string& f, const std::string& v) { c.upChannels = positive(f, v); }},
      {"--co", [&](const std::string& f, const std::string& v) { c.headChannels = positive(f, v); }},
      {"--d", [&](const std::string& f, const std::string& v) { c.innerWidth = positive(f, v); }},
      {"--k", [&](const std::string& f, const std::string& v) { c.convLength = positive(f, v); }},
      {"--r", [&](const std::string& f, const std::string& v) { c.stepRank = positive(f, v); }},
      {"--blocks", [&](const std::string& f, const std::string& v) { c.blockCount = int(positive(f, v, 0)); }},
      {"--lifting-kernel", [&](const std::string& f, const std::string& v) { c.liftingKernel = kernelSize(f, v); }},
      {"--strided-kernel", [&](const std::string& f, const std::string& v) { c.stridedKernel = kernelSize(f, v); }},
      {"--subpixel-kernel", [&](const std::string& f, const std::string& v) { c.subPixelKernel = kernelSize(f, v); }},
      {"--head-kernel", [&](const std::string& f, const std::string& v) { c.headKernel = kernelSize(f, v); }},
      {"--dtype", [&](const std::string&, const std::string& v) { c.dtype = elementType(v); }},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--reference") continue;  // the starting point; later flags still override
    const auto found = valued.find(flag);
    // Tested before the missing value, so a misspelt option at the end of the line is reported as
    // unknown.
    if (found == valued.end()) throw std::invalid_argument("unknown option \"" + flag + "\"");
    if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
    found->second(flag, argv[++i]);
  }
  if (request.output.empty()) throw std::invalid_argument("--output PATH is required");
  return request;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Request request = parse(argc, argv);
    // The weights are generated before writeSafetensors() is entered, so a configuration that
    // generateWeights() rejects by throwing leaves the output path untouched.
    writeSafetensors(request.output, generateWeights(request.config, request.seed));
    return EXIT_SUCCESS;
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "quietlark_make_weights: %s\n", error.what());
    // Status 2 is for std::invalid_argument, which the parsing functions above throw; other
    // exceptions end in EXIT_FAILURE below.
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quietlark_make_weights: %s\n", error.what());
    return EXIT_FAILURE;
  }
}
