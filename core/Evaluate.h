#pragma once

#include <functional>

// Runs a body that computes arrays and throws what the array library raised,
// as CoreError(caught). Every step of the network's work goes through one.
using EvaluateBody = std::function<void()>;
using Evaluate = std::function<void(const EvaluateBody&)>;

// The default closure: runs the body and turns the array library's errors
// (c10::Error, and the plain runtime_error some of its checks raise) into
// CoreError(caught); the core's own errors pass as they are.
Evaluate defaultEvaluate();
