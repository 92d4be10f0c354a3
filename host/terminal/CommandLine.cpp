/*
 * Turns the arguments into checked HostOptions, or throws UsageError with a message for the
 * person. parseCommandLine settles help and the command word first, because Parser reads
 * options_.command to decide which options to accept. Parser then walks the rest, sending plain
 * words to the file list and options through two tables of actions that write straight into the
 * HostOptions. What depends on the whole line, such as a missing file or a remix without --mix, is
 * checked after that walk.
 */
#include "host/terminal/CommandLine.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include "engine/protocol/EngineCommandLine.h"

namespace {

// The same ranges the engine accepts, checked here so that a batch is refused
// at once rather than failing file by file.

struct FlagSpot {
  std::string name;
  std::optional<std::string> inlineValue;  // the part after "=" in --name=value
};

// Cuts at the first "=", so --output-dir=a=b gives the value "a=b". An empty value, as in --json=,
// still counts as given.
FlagSpot splitFlag(const std::string& argument) {
  const auto equals = argument.find('=');
  if (equals == std::string::npos) return {argument, std::nullopt};
  return {argument.substr(0, equals), argument.substr(equals + 1)};
}

std::optional<double> numberWithin(const std::string& text, double lowest, double highest) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "0.5x" is caught by stop != end. The
  // range test is a negation so that "nan", which from_chars parses, is refused too: both
  // comparisons are false for it.
  if (text.empty() || error != std::errc() || stop != end || !(value >= lowest && value <= highest)) return std::nullopt;
  return value;
}

double numberIn(const std::string& flag, const std::string& text, double lowest, double highest) {
  const std::optional<double> value = numberWithin(text, lowest, highest);
  if (!value) {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", lowest, highest);
    throw UsageError(flag + " takes a number from " + range + ", not \"" + text + "\"");
  }
  return *value;
}

// The window shows the mix in percent; the terminal takes either form.
double mixIn(const std::string& text) {
  if (text.empty() || text.back() != '%') return numberIn("--mix", text, 0.0, 1.0);
  // The sign is cut off before parsing: "35%" gives 35, then 0.35. A lone "%" leaves an empty text
  // and is refused.
  const std::optional<double> percent = numberWithin(text.substr(0, text.size() - 1), 0.0, 100.0);
  if (!percent) throw UsageError("--mix takes a share from 0% to 100%, not \"" + text + "\"");
  return *percent / 100.0;
}

HostCommand commandNamed(const std::string& word) {
  if (word == "clean") return HostCommand::clean;
  if (word == "remix") return HostCommand::remix;
  if (word == "cache") return HostCommand::cache;
  if (word == "help") return HostCommand::help;
  // A file named first, as other programs take it: say the command it needs.
  if (word.find_first_of("./") != std::string::npos) {
    throw UsageError("\"" + word + "\" is not a command: to clean it, run quietlark clean " + word);
  }
  throw UsageError("unknown command \"" + word + "\" (the commands are clean, remix and cache)");
}

// Fills the caller's HostOptions through a reference while take runs. The actions in its tables
// capture this, so those of a copy would still write through the first object; hence no copying.
class Parser {
 public:
  explicit Parser(HostOptions& options) : options_(options) {}
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  void take(const std::vector<std::string>& arguments, size_t first) {
    bool optionsEnded = false;
    for (size_t i = first; i < arguments.size(); ++i) {
      const std::string& argument = arguments[i];
      if (optionsEnded || argument == "-" || argument.rfind('-', 0) != 0) {
        options_.files.push_back(argument);
      } else if (argument == "--") {
        optionsEnded = true;
      } else {
        // takeFlag may use the next argument as well; i then stands on that value, and the loop's
        // step passes over it.
        i = takeFlag(arguments, i);
      }
    }
  }

 private:
  // Returns the index of the last argument used.
  size_t takeFlag(const std::vector<std::string>& arguments, size_t i) {
    const FlagSpot flag = splitFlag(arguments[i]);
    // The cache command knows one option; the others are about files.
    if ((flag.name == "--clear") != (options_.command == HostCommand::cache)) {
      // A name in neither table is reported as unknown first, so "cache --foo" is not told that
      // --foo is for other commands.
      if (switches_.count(flag.name) + valued_.count(flag.name) == 0) throw UsageError("unknown option " + flag.name);
      throw UsageError(flag.name + (flag.name == "--clear" ? " is for cache only" : " is not for cache"));
    }
    if (const auto found = switches_.find(flag.name); found != switches_.end()) {
      if (flag.inlineValue) throw UsageError(flag.name + " takes no value");
      found->second();
      return i;
    }
    const auto found = valued_.find(flag.name);
    if (found == valued_.end()) throw UsageError("unknown option " + flag.name);
    if (flag.inlineValue) {
      found->second(*flag.inlineValue);
      return i;
    }
    if (i + 1 == arguments.size()) throw UsageError(flag.name + " needs a value");
    // The next argument is the value even when it begins with "-": --output-dir -x sets the folder
    // "-x".
    found->second(arguments[i + 1]);
    return i + 1;
  }

  void chooseExport(const std::string& kind) {
    // Naming the same kind twice is fine. exportChosen_ keeps the initial exportKind from counting
    // as a choice.
    if (exportChosen_ && options_.exportKind != kind) throw UsageError("choose one of --audio and --video");
    exportChosen_ = true;
    options_.exportKind = kind;
  }

  void onlyForClean(const std::string& flag, const std::string& reason) const {
    // The message can name remix, because takeFlag has already refused these options for cache.
    if (options_.command != HostCommand::clean) throw UsageError(flag + " is for clean only: remix " + reason);
  }

  using Switch = std::function<void()>;
  using Valued = std::function<void(const std::string&)>;

  HostOptions& options_;
  bool exportChosen_ = false;
  const std::map<std::string, Switch> switches_{
      {"--audio", [this] { chooseExport(exportWord::audio); }},
      {"--video", [this] { chooseExport(exportWord::video); }},
      {"--json", [this] { options_.json = true; }},
      {"--clear", [this] { options_.clearCache = true; }},
  };
  // A repeated option overwrites the earlier value: --mix 0.3 --mix 0.5 leaves 0.5.
  const std::map<std::string, Valued> valued_{
      {"--mix",
       [this](const std::string& v) {
         options_.mix = mixIn(v);
         // Lets parseCommandLine tell a mix that was given from the initial one.
         options_.mixGiven = true;
       }},
      {"--speed",
       [this](const std::string& v) {
         onlyForClean("--speed", "uses the speed of its clean");
         options_.speed = numberIn("--speed", v, minimumSpeed, maximumSpeed);
       }},
      {"--output-dir", [this](const std::string& v) { options_.outputDir = v; }},
      {"--weights",
       [this](const std::string& v) {
         onlyForClean("--weights", "does not run the model");
         options_.weights = v;
       }},
  };
};

// Looks at each argument before "--", even one in the place of a value, so "--output-dir --help"
// asks for help while "clean -- --help" names a file.
bool asksForHelp(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--") return false;
    if (argument == "--help" || argument == "-h") return true;
  }
  return false;
}

}  // namespace

HostOptions parseCommandLine(const std::vector<std::string>& arguments) {
  HostOptions options;
  if (arguments.empty()) throw UsageError("no command given");
  // Comes before the command word is read, so help is given even beside a misspelt command.
  if (asksForHelp(arguments)) return options;
  options.command = commandNamed(arguments[0]);
  if (options.command == HostCommand::help) return options;
  Parser(options).take(arguments, 1);
  if (options.command == HostCommand::cache) {
    if (!options.files.empty()) throw UsageError("cache takes no file (quietlark cache [--clear])");
    return options;
  }
  if (options.files.empty()) throw UsageError("no file given");
  if (options.command == HostCommand::remix && !options.mixGiven) {
    throw UsageError("remix needs --mix: the share of the cleaned sound, 0 to 1");
  }
  return options;
}
