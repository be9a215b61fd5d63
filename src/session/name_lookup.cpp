#include "session/name_lookup.hpp"

#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace korvel::session {

using namespace std::chrono_literals;

namespace {

// How often a waiting caller looks at its stop token.
constexpr auto kStopCheck = 50ms;

// Everything the C library reads or writes while it works on one lookup.
struct Request {
  Request(std::string h, std::string p) : host(std::move(h)), port(std::move(p)) {
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    cb.ar_name = host.c_str();
    cb.ar_service = port.c_str();
    cb.ar_request = &hints;
  }
  ~Request() {
    if (cb.ar_result) ::freeaddrinfo(cb.ar_result);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  bool running() const { return ::gai_error(const_cast<gaicb*>(&cb)) == EAI_INPROGRESS; }

  std::string host;
  std::string port;
  addrinfo hints{};
  gaicb cb{};
};

// Requests given up on while the C library still works on them: they must
// live until it is done. Every new lookup frees those that have finished.
// Never destroyed, since a resolver thread may still write into one at exit.
class Abandoned {
 public:
  static Abandoned& instance() {
    static auto* const abandoned = new Abandoned;
    return *abandoned;
  }

  void keep(std::unique_ptr<Request> request) {
    std::lock_guard lock(mu_);
    requests_.push_back(std::move(request));
  }

  void freeFinished() {
    std::lock_guard lock(mu_);
    std::erase_if(requests_, [](const std::unique_ptr<Request>& r) { return !r->running(); });
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Request>> requests_;
};

Error lookupFailure(int code, ErrorKind kind) {
  return Error(kind, ::gai_strerror(code));
}

AddressList addressesOf(const addrinfo* found) {
  AddressList out;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ResolvedAddress a;
    a.family = ai->ai_family;
    a.socktype = ai->ai_socktype;
    a.protocol = ai->ai_protocol;
    std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
    a.addrlen = ai->ai_addrlen;
    out.push_back(a);
  }
  return out;
}

class SystemLookup final : public PendingLookup {
 public:
  explicit SystemLookup(std::unique_ptr<Request> request) : request_(std::move(request)) {}

  ~SystemLookup() override {
    if (!request_->running()) return;
    // A request the library has not taken up yet is withdrawn; one it works
    // on is left to finish and freed later.
    if (::gai_cancel(&request_->cb) == EAI_NOTCANCELED)
      Abandoned::instance().keep(std::move(request_));
  }
  SystemLookup(const SystemLookup&) = delete;
  SystemLookup& operator=(const SystemLookup&) = delete;

  std::optional<Result<AddressList>> waitFor(std::chrono::milliseconds slice) override {
    const gaicb* list[] = {&request_->cb};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(slice);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(slice - seconds).count())};
    (void)::gai_suspend(list, 1, &wait);  // a time-out or a signal: the state below tells
    const int state = ::gai_error(&request_->cb);
    if (state == EAI_INPROGRESS) return std::nullopt;
    if (state != 0) return fail(lookupFailure(state, ErrorKind::Unreachable));
    return addressesOf(request_->cb.ar_result);
  }

 private:
  std::unique_ptr<Request> request_;
};

class SystemResolver final : public NameResolver {
 public:
  Result<std::unique_ptr<PendingLookup>> start(const std::string& host,
                                               const std::string& port) override {
    Abandoned::instance().freeFinished();
    auto request = std::make_unique<Request>(host, port);
    gaicb* list[] = {&request->cb};
    if (const int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); rc != 0)
      return fail(lookupFailure(rc, ErrorKind::Other));
    return std::make_unique<SystemLookup>(std::move(request));
  }
};

}  // namespace

NameResolver& systemResolver() {
  static SystemResolver resolver;
  return resolver;
}

Result<AddressList> lookupBefore(NameResolver& resolver, const std::string& host,
                                 const std::string& port, Clock::time_point deadline,
                                 std::stop_token stop) {
  auto pending = resolver.start(host, port);
  if (!pending) return fail(pending.error());
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (auto done = (*pending)->waitFor(std::clamp(left, 0ms, kStopCheck))) return std::move(*done);
    if (stop.stop_requested()) return fail(ErrorKind::Other, "given up");
    if (Clock::now() >= deadline) return fail(ErrorKind::Timeout, "i/o timeout");
  }
}

}  // namespace korvel::session
