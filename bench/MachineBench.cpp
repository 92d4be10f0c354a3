// What the figures of a benchmark run were measured on: the processor, its
// vector extensions, the path the fused kernels take on it, and the compute
// threads the engine chooses here by default and why.
//
//   quietlark_bench_machine

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/ComputeThreads.h"
#include "core/kernels/VectorWidth.h"
#include "core/platform/CpuAllowance.h"

namespace {

struct Processor {
  std::string model = "unknown processor";
  std::set<std::string> flags;
  int online = 0;
};

// The first processor's entry of /proc/cpuinfo: every core of the machines
// we measure on is of one kind.
Processor readProcessor() {
  Processor p;
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    if (key == "processor") ++p.online;
    if (key == "model name" && p.online == 1) p.model = value;
    if (key == "flags" && p.online == 1) {
      std::istringstream words(value);
      for (std::string flag; words >> flag;) p.flags.insert(flag);
    }
  }
  return p;
}

std::string extensions(const Processor& p) {
  std::string text;
  for (const char* flag : {"avx2", "fma", "avx512f", "avx512dq", "avx512bw", "avx512_vnni", "avx512_bf16"}) {
    if (p.flags.count(flag)) text += std::string(text.empty() ? "" : " ") + flag;
  }
  return text.empty() ? "no AVX2" : text;
}

}  // namespace

int main() {
  const Processor processor = readProcessor();
  std::printf("processor: %s, %d online; %s\n", processor.model.c_str(), processor.online,
              extensions(processor).c_str());
  const bool wide = processVectorWidth() == VectorWidth::lanes16;
  std::printf("fused kernels: %s\n", wide ? "sixteen lanes (AVX-512)" : "eight lanes (AVX2)");
  const CpuAllowance allowance = cpuAllowance();
  const char* requested = std::getenv("OMP_NUM_THREADS");
  char limit[32] = "none";
  if (allowance.timeLimit) std::snprintf(limit, sizeof limit, "%.2f CPUs", *allowance.timeLimit);
  std::printf("engine's default compute threads: %d (%u processors allowed, control-group CPU limit %s, "
              "OMP_NUM_THREADS %s)\n",
              computeThreadCount({requested, allowance.cpus, allowance.timeLimit}), allowance.cpus, limit,
              requested ? requested : "unset");
  return 0;
}
