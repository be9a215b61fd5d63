#pragma once
// What the connection supervision tells the services built above it, and
// what they tell it back, without knowing each other's classes.
namespace korvel {

// Told after each successful connection (identified, init commands sent).
class ConnectionListener {
 public:
  virtual ~ConnectionListener() = default;
  virtual void connected() = 0;
  // True while this listener's own traffic judges the link (the running
  // measurement cycle), so the supervision sends no probes of its own.
  virtual bool judgesLink() const { return false; }
};

// Told when the summary of the device changed: another profile or channel
// count, a new label.
class ProfileListener {
 public:
  virtual ~ProfileListener() = default;
  virtual void profileChanged() = 0;
};

// Told each time a profile was put in force (also the same one again), after
// it became the active one: state that belongs to one profile ends there.
class ProfileApplyListener {
 public:
  virtual ~ProfileApplyListener() = default;
  virtual void profileApplied() = 0;
};

// The measurement cycle's verdict on the link: a cycle with at least one
// answer, or one without any.
class LinkHealth {
 public:
  virtual ~LinkHealth() = default;
  virtual void answered() = 0;
  virtual void unanswered() = 0;
};

}  // namespace korvel
