#pragma once
#include <functional>
#include <string>

namespace korvel::test {

// Runs body in a forked child process and returns its exit code, or minus the
// signal number when a signal ended it. For checks that change process-wide
// state (resource limits, signals) without touching the test process.
int runInChild(const std::function<int()>& body);

// One step of work a child repeats until it is killed; false when it failed.
using Step = std::function<bool()>;

// Forks a child that makes its step (makeStep runs in the child) and repeats
// it, lets it finish `finished` steps, waits `fraction` of the last one's
// duration (nothing when none finished) and kills it with SIGKILL. Returns
// what went wrong instead: the child ended on its own (a step failed), or the
// test could not watch it; empty when it was killed.
std::string killDuringStep(const std::function<Step()>& makeStep, int finished, double fraction);

}  // namespace korvel::test
