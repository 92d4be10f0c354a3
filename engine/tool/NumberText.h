#pragma once

#include <string>

// Numbers as printf's "%.<n>f" and "%.<n>g" write them in the "C" locale,
// whatever locale the process runs in: ffmpeg reads a period as the decimal
// separator, and file names must not change with the user's settings.
std::string fixedText(double value, int decimals);
std::string generalText(double value, int significantDigits);
