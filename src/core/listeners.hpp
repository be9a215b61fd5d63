#pragma once
// What the connection supervision tells the services built above it, and
// what they tell it back, without knowing each other's classes.
namespace korvel {

struct SCPIConfig;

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

// Told each time a device profile has been put in force, the same one again
// included, before anyone hears that the device summary changed.
class ProfileAppliedListener {
 public:
  virtual ~ProfileAppliedListener() = default;
  virtual void profileApplied(const SCPIConfig& profile) = 0;
};

// Puts a changed active profile into force (the profile editor saved it):
// the profile is loaded afresh and a connected instrument reconnected, so that
// identification and the init commands run again.
class ProfileReload {
 public:
  virtual ~ProfileReload() = default;
  // True when the instrument was connected (and is now reconnecting).
  virtual bool reapplyProfile() = 0;
};

// The measurement cycle's verdict on the link: a cycle with at least one
// answer, or one without any.
class LinkHealth {
 public:
  virtual ~LinkHealth() = default;
  virtual void answered() = 0;
  virtual void unanswered() = 0;
};

// The connection supervision's counting of failed cycles, paused while a
// time-out measurement makes probes fail on purpose.
class HealthSwitch {
 public:
  virtual ~HealthSwitch() = default;
  // Resuming also forgets the failures counted so far.
  virtual void pauseHealth(bool paused) = 0;
};

}  // namespace korvel
