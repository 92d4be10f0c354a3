#pragma once

// Whether the process may use the processor's 512-bit vectors: it has them
// (AVX-512 F and DQ) and QUIETLARK_VECTOR_WIDTH is not "256". With the variable
// at 256, a processor with AVX-512 runs what one with only 256-bit vectors
// runs (most laptops): the fused kernels take their eight-lane paths and the
// dense blocks the layout chosen for such processors. Read once.
bool wideVectorsAvailable();

// What QUIETLARK_VECTOR_WIDTH asks for: only "256" holds the process to 256-bit
// vectors; unset, empty or any other value leaves it the widest there are.
bool holdsToNarrowVectors(const char* vectorWidth);
