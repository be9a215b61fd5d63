/*
 * Cuts the name before setting it, since pthread_setname_np rejects longer ones outright.
 */
#include "platform/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace korvel {

void nameThisThread(std::string_view name) {
  const std::string kept(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace korvel
