/*
 * Prints the command-line summary to standard error in a single write.
 */
#include "engine/front/Usage.h"

#include "platform/StandardStreams.h"

void printUsage() {
  // The adjacent literals join into one string, so each line carries its own newline. The ranges
  // are plain text, not taken from the option checks, and have to be changed along with them.
  writeStandardError(
      "usage: quietlark_engine probe FILE\n"
      "       quietlark_engine process --input FILE --work-dir DIR [--weights MODEL.safetensors]\n"
      "                        [--speed 0.1..100] [--mix 0..1] [--export video|audio|none]\n"
      "                        [--output-dir DIR] [--output-name stem|file]\n"
      "       quietlark_engine mix --input FILE --work-dir DIR [--speed 0.1..100] [--mix 0..1]\n"
      "                        [--export video|audio] [--output-dir DIR] [--output-name stem|file]\n"
      "       quietlark_engine --version\n"
      "QUIETLARK_WEIGHTS names the default weights file, QUIETLARK_FFMPEG the ffmpeg to run.\n"
      "Events are written to standard output as JSON lines.\n");
}
