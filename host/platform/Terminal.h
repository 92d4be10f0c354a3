#pragma once

// Whether standard output is a terminal (bars drawn in place) or not (plain lines).
bool standardOutputIsTerminal();

// Columns of the terminal on standard output; 80 when it does not say.
int terminalColumns();
