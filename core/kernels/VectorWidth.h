#pragma once

// How many float lanes the fused kernels run in one register: eight in 256-bit
// (AVX2) registers, which every processor we ship to has, or sixteen in 512-bit
// (AVX-512 F and DQ) ones. Both give the same values (see VectorMathWide.h).
// The width is chosen once, when the network or a kernel set is made, and
// passed to the kernels: they never ask the processor themselves.
enum class VectorWidth { lanes8, lanes16 };

// The widest the process may use: sixteen lanes where the processor has them
// and QUIETLARK_VECTOR_WIDTH is not "256". With the variable at 256, a
// processor with AVX-512 runs what one with only 256-bit vectors runs (most
// laptops): the fused kernels take their eight-lane paths and the dense blocks
// the layout chosen for such processors. Read once.
VectorWidth processVectorWidth();

// What QUIETLARK_VECTOR_WIDTH asks for: only "256" holds the process to 256-bit
// vectors; unset, empty or any other value leaves it the widest there are.
bool holdsToNarrowVectors(const char* vectorWidth);
