#pragma once

#include <optional>

// Whether standard output is a terminal (bars drawn in place) or not (plain lines).
bool standardOutputIsTerminal();

// Columns of the terminal on standard output; 80 when it does not say.
int terminalColumns();

enum class StandardStream { output, error };

// Columns of the terminal the stream goes to (80 when the terminal does not
// say); none when it goes to a file or a pipe, where lines are not wrapped.
std::optional<int> terminalWidth(StandardStream stream);
