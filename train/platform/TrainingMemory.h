#pragma once

// A training step allocates and frees the same several gigabytes of arrays
// every step. Fresh pages cost about 10 µs each to touch on our machines, so
// the C library's habit of handing large freed blocks back to the system made
// most of a step's time page faults. The trainer keeps all freed memory for
// the next step instead: its peak stays that of one step.
void keepAllFreedMemory();
