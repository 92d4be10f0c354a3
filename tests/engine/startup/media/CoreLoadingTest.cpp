#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sndfile.h>

#include <filesystem>
#include <optional>

#include "support/TestSupport.h"

// The enhancement core is a library of its own beside the engine, loaded only
// when `process` reaches its "load" stage: `probe` and `mix` never need it.

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

const std::string coreLibraryName = QUIETLARK_CORE_LIBRARY;

std::vector<std::string> outline(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> names;
  for (const auto& event : events) {
    std::string name = event.at("event").get<std::string>();
    names.push_back(event.contains("stage") ? name + ":" + event.at("stage").get<std::string>() : name);
  }
  return names;
}

// A shared library that is not ours: the audio file library this test links.
std::string someOtherLibrary() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&sf_version_string), &info);
  return info.dli_fname != nullptr ? info.dli_fname : "";
}

// An input and the work files of an earlier `process` run at speed 1.
class EngineCommands : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::makeMedia({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000", input()});
    fs::create_directory(dir_.file("work"));
    for (const char* name : {"original.wav", "after.wav"}) {
      testsupport::makeMedia({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=48000", "-ac", "1", "-c:a",
                              "pcm_f32le", dir_.file("work/") + name});
    }
  }

  std::string input() const { return dir_.file("talk.wav"); }

  testsupport::CommandResult run(const std::string& engine, std::vector<std::string> arguments,
                                 const std::map<std::string, std::string>& env = {}) const {
    arguments.insert(arguments.begin(), engine);
    return testsupport::runCommand(arguments, env, {"QUIETLARK_FFMPEG"});
  }

  testsupport::CommandResult probe(const std::string& engine,
                                   const std::map<std::string, std::string>& env = {}) const {
    return run(engine, {"probe", input()}, env);
  }

  testsupport::CommandResult mix(const std::string& engine, const std::map<std::string, std::string>& env = {}) const {
    return run(engine, {"mix", "--input", input(), "--work-dir", dir_.file("work"), "--export", "audio"}, env);
  }

  testsupport::CommandResult process(const std::string& engine, const std::string& weights,
                                     const std::map<std::string, std::string>& env = {}) const {
    return run(engine,
               {"process", "--input", input(), "--work-dir", dir_.file("run"), "--weights", weights, "--export", "none"},
               env);
  }

  TempDir dir_;
};

void expectProbeAndMixSucceed(const testsupport::CommandResult& probe, const testsupport::CommandResult& mix) {
  EXPECT_EQ(probe.status, 0) << probe.out << probe.err;
  EXPECT_EQ(outline(testsupport::parseEvents(probe.out)), std::vector<std::string>{"probe"});
  EXPECT_EQ(mix.status, 0) << mix.out << mix.err;
  auto events = testsupport::parseEvents(mix.out);
  EXPECT_EQ(outline(events), (std::vector<std::string>{"info", "stage:export", "done"}));
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(fs::exists(events.back().value("output", ""))) << mix.out;
}

// What stands beside a copy of the engine where its core should be.
struct CoreCase {
  std::string name;
  std::optional<std::string> bytes;  // absent: no file there
  std::string loaderMessage;
};

void PrintTo(const CoreCase& testCase, std::ostream* os) { *os << testCase.name; }

class EngineWithoutItsCore : public EngineCommands, public testing::WithParamInterface<CoreCase> {
 protected:
  // A copy of the engine in a directory of its own, with the case's file
  // under the core's name beside it.
  std::string engineCopy() const {
    const CoreCase& testCase = GetParam();
    fs::create_directory(dir_.file("bin"));
    const std::string engine = dir_.file("bin/quietlark_engine");
    fs::copy_file(testsupport::enginePath(), engine);
    fs::permissions(engine, fs::perms::owner_all);
    const std::string core = dir_.file("bin/") + coreLibraryName;
    if (testCase.bytes) testsupport::writeFile(core, *testCase.bytes);
    return engine;
  }
};

TEST_P(EngineWithoutItsCore, ProbeAndMixRunAndProcessFailsAfterItsLoadStage) {
  const std::string engine = engineCopy();
  expectProbeAndMixSucceed(probe(engine), mix(engine));

  const auto result = process(engine, dir_.file("never-read.safetensors"));
  EXPECT_EQ(result.status, 1);
  auto events = testsupport::parseEvents(result.out);
  EXPECT_EQ(outline(events), (std::vector<std::string>{"info", "stage:extract", "stage:load", "error"}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().at("code"), "unexpected");
  const std::string detail = events.back().at("detail");
  EXPECT_NE(detail.find(dir_.file("bin/") + coreLibraryName), std::string::npos) << detail;
  EXPECT_NE(detail.find(GetParam().loaderMessage), std::string::npos) << detail;
  EXPECT_TRUE(fs::exists(dir_.file("run/original.wav"))) << "work files stay";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineWithoutItsCore,
    testing::Values(CoreCase{"absent", std::nullopt, "cannot open shared object file"},
                    CoreCase{"not a library", std::string(256, 'x'), "invalid ELF header"},
                    CoreCase{"another library", testsupport::readFile(someOtherLibrary()),
                             "undefined symbol: quietlarkLoadableCore"}));

// The loader's own account of what it loaded (LD_DEBUG=files, on standard
// error): `probe` and `mix` load neither the core nor libtorch; `process`
// loads both at its load stage, where a failure of the core (here, a weights
// file it refuses) still reaches the host as the core's own error.
TEST_F(EngineCommands, OnlyProcessLoadsTheCoreAndTheArrayLibrary) {
  const std::map<std::string, std::string> traced{{"LD_DEBUG", "files"}};
  const auto probeRun = probe(testsupport::enginePath(), traced);
  const auto mixRun = mix(testsupport::enginePath(), traced);
  expectProbeAndMixSucceed(probeRun, mixRun);
  for (const auto* run : {&probeRun, &mixRun}) {
    EXPECT_EQ(run->err.find(coreLibraryName), std::string::npos);
    EXPECT_EQ(run->err.find("libtorch"), std::string::npos);
  }

  const auto processRun = process(testsupport::enginePath(), dir_.file("weights.bin"), traced);
  EXPECT_NE(processRun.err.find(coreLibraryName), std::string::npos);
  EXPECT_NE(processRun.err.find("libtorch"), std::string::npos);
  EXPECT_EQ(processRun.status, 1);
  auto events = testsupport::parseEvents(processRun.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (nlohmann::json{{"event", "error"}, {"code", "unexpected"}, {"detail", "unknownExtension(\"bin\")"}}));
}

}  // namespace
