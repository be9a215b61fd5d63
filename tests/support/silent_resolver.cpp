/*
 * Hands out lookups that yield no address, while one mutex guards the host list and held count
 * shared by the resolver and those lookups.
 */
#include "support/silent_resolver.hpp"

#include <chrono>
#include <thread>

namespace korvel::test {

using namespace std::chrono_literals;

class SilentResolver::Silent final : public session::PendingLookup {
 public:
  // Keeps a reference, so the resolver must outlive each lookup it handed out.
  explicit Silent(SilentResolver& owner) : owner_(owner) {}
  ~Silent() override {
    std::lock_guard lock(owner_.mu_);
    --owner_.held_;
  }
  // Uses up the whole slice before reporting no result, so a polling caller doesn't spin.
  std::optional<Result<session::AddressList>> waitFor(std::chrono::milliseconds slice) override {
    std::this_thread::sleep_for(slice);  // what a blocked lookup does with the time
    return std::nullopt;
  }

 private:
  SilentResolver& owner_;
};

Result<std::unique_ptr<session::PendingLookup>> SilentResolver::start(const std::string& host,
                                                                      const std::string&) {
  std::lock_guard lock(mu_);
  hosts_.push_back(host);
  ++held_;
  changed_.notify_all();
  return std::make_unique<Silent>(*this);
}

// Hosts are never removed, so lookups already given up still count towards n.
bool SilentResolver::waitForStarts(std::size_t n) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, 10s, [&] { return hosts_.size() >= n; });
}

int SilentResolver::held() {
  std::lock_guard lock(mu_);
  return held_;
}

std::vector<std::string> SilentResolver::hosts() {
  std::lock_guard lock(mu_);
  return hosts_;
}

}  // namespace korvel::test
