#pragma once

// The zeroth-order modified Bessel function of the first kind, by its series:
// the Kaiser window's shape.
inline double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50 && term > 1e-12 * sum; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}
