#pragma once
// What the rest of the program needs of a logging run without knowing the
// run itself: whether one is active (monitoring cannot be switched off then,
// and the instrument state reports it) and a way to end it when the user
// closes the window during a run.
namespace korvel {

class RunGuard {
 public:
  virtual ~RunGuard() = default;
  virtual bool runActive() const = 0;
  // Ends the active run as cancelled by the user.
  virtual void stopRun() = 0;
};

}  // namespace korvel
