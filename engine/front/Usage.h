#pragma once

// A short usage text on standard error, for a person who typed the command.
// Standard output stays the event stream alone.
void printUsage();
