#pragma once
#include <functional>

namespace korvel::test {

// Runs body in a forked child process and returns its exit code, or minus the
// signal number when a signal ended it. For checks that change process-wide
// state (resource limits, signals) without touching the test process.
int runInChild(const std::function<int()>& body);

}  // namespace korvel::test
