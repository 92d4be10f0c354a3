/*
 * Holds the whole help page as one fixed text, with nothing filled in at run time.
 */
#include "host/terminal/HelpText.h"

// The page repeats values that the code keeps elsewhere, and nothing ties the two together, so a
// change to one needs a change to the other. The 2G default is defaultCacheLimit, 2'000'000'000
// bytes in decimal units; the speed range is the one Parser checks with minimumSpeed and
// maximumSpeed; 130 is exitStatusOf's 128 plus 2, the number of SIGINT. The options, and which of
// them are for clean only, follow Parser's two tables.
std::string helpText() {
  // In a raw string, line breaks, indentation and quotes print just as they stand, so the columns
  // are lined up by hand with spaces. The text ends at the first closing parenthesis followed
  // directly by a double quote, so that pair must not appear within the page. The line break
  // before the closing mark gives the output its final newline.
  return R"(quietlark - remove the noise around speech in recordings

Usage:
  quietlark clean FILE... [--mix M] [--speed S] [--audio | --video]
                          [--output-dir DIR] [--weights MODEL] [--json]
  quietlark remix FILE... --mix M [--audio | --video] [--output-dir DIR] [--json]
  quietlark cache [--clear]
  quietlark --help | --version

clean   Takes the sound out of each audio or video FILE, removes the noise from
        the speech, and writes the result next to FILE as FILE_quietlark.* (a
        video keeps its picture). Existing files are never overwritten: a
        second result is named "FILE_quietlark 2.*" and so on. FILEs of one
        run that differ only in their extension (a.mp3 a.m4a) keep it in
        their results' names: a.mp3_quietlark.wav, a.m4a_quietlark.wav.
remix   Blends again what the last clean of FILE kept, at another mix, without
        running the model again.
cache   Shows how much work the cleans keep for remix, and where; --clear
        removes it all. At most QUIETLARK_CACHE_LIMIT is kept (default 2G):
        past it, the work of the files cleaned longest ago goes first.

Options:
  --mix M          share of the cleaned sound, 0 to 1 or 0% to 100% (default 1);
                   below 1 some of the original sound stays, which can sound
                   more natural
  --speed S        play back S times as fast, 0.1 to 100, without changing the
                   pitch (default 1; clean only: remix keeps the clean's speed)
  --audio          write a WAV file, also for a video
  --video          write a video for a video input (the default); a file with
                   no picture still gives a WAV file
  --output-dir DIR write the results into DIR instead of next to each FILE
  --weights MODEL  the model to clean with (a .safetensors file); clean only
  --json           write the engine's JSON event lines to standard output,
                   each with a "file" key naming its FILE, instead of bars
                   and a summary
  --clear          cache only: remove all the work kept for remix
  --               the arguments that follow are files, even if they begin
                   with "-"

Files are worked on one after the other. On a terminal each one shows a bar
per stage with the time left; otherwise one line per stage and per tenth of
it. A summary follows: the result of each file, how long its sound is, how
long it took, and the real-time factor (seconds of work per second of sound).
Ctrl-C stops the file under way and leaves the rest unstarted; Ctrl-Z
pauses the engine too.

Environment:
  QUIETLARK_WEIGHTS  the model when --weights is not given
  QUIETLARK_CACHE_LIMIT  the most work kept for remix: 2G, 500M, 0 (only the
                     latest file's); default 2G
  XDG_CACHE_HOME     the work of each clean is kept under
                     $XDG_CACHE_HOME/quietlark/work (default ~/.cache)
  QUIETLARK_FFMPEG   the ffmpeg the engine runs (default /usr/bin/ffmpeg)

Exit status: 0 when every file was done, 1 when any failed (after the others
were done), 2 for a command line or set-up that cannot work, 130 after Ctrl-C.
)";
}
