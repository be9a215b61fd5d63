#pragma once
// The measurement database in use: opened at start-up, replaced whole, closed
// at shut-down. Null while none could be opened.
#include <memory>
#include <mutex>

#include "record/data_store.hpp"

namespace korvel {

class StoreLink {
 public:
  std::shared_ptr<DataStore> get() const {
    std::lock_guard lock(mu_);
    return store_;
  }
  // Puts store in use and closes the one before.
  void replace(std::shared_ptr<DataStore> store) {
    std::shared_ptr<DataStore> previous;
    {
      std::lock_guard lock(mu_);
      previous = std::exchange(store_, std::move(store));
    }
    if (previous) previous->Close();
  }
  void close() { replace(nullptr); }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<DataStore> store_;  // guarded by mu_
};

}  // namespace korvel
