// Name lookup within the connect deadline: a resolver that never answers
// costs no more than the time-out, and shut-down can give the lookup up.
#include "session/name_lookup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "session/power_supply.hpp"
#include "session/tcp_connection.hpp"
#include "support/instrument_double.hpp"

namespace korvel::session {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A resolver whose lookups never come back, as with a name server that
// swallows every query. It counts the lookups that are still held.
class SilentResolver final : public NameResolver {
 public:
  Result<std::unique_ptr<PendingLookup>> start(const std::string& host,
                                               const std::string&) override {
    std::lock_guard lock(mu_);
    hosts_.push_back(host);
    ++held_;
    changed_.notify_all();
    return std::make_unique<Silent>(*this);
  }

  // Waits (bounded) until n lookups have been started.
  bool waitForStarts(std::size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return hosts_.size() >= n; });
  }
  int held() {
    std::lock_guard lock(mu_);
    return held_;
  }
  std::vector<std::string> hosts() {
    std::lock_guard lock(mu_);
    return hosts_;
  }

 private:
  class Silent final : public PendingLookup {
   public:
    explicit Silent(SilentResolver& owner) : owner_(owner) {}
    ~Silent() override {
      std::lock_guard lock(owner_.mu_);
      --owner_.held_;
    }
    std::optional<Result<AddressList>> waitFor(std::chrono::milliseconds slice) override {
      std::this_thread::sleep_for(slice);  // what a blocked lookup does with the time
      return std::nullopt;
    }

   private:
    SilentResolver& owner_;
  };

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> hosts_;
  int held_ = 0;
};

bool isLoopback(const ResolvedAddress& a) {
  if (a.family == AF_INET)
    return ntohl(reinterpret_cast<const sockaddr_in*>(&a.addr)->sin_addr.s_addr) >> 24 == 127;
  if (a.family == AF_INET6)
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&a.addr)->sin6_addr);
  return false;
}

TEST(NameLookup, ALookupThatRunsOutOfTimeIsATimeOutOfTheConnect) {
  SilentResolver silent;
  auto conn = TcpConnection::dial("psu.lab:5025", 200ms, {}, silent);
  ASSERT_FALSE(conn.has_value());
  EXPECT_TRUE(conn.error().is(ErrorKind::Timeout));
  EXPECT_EQ(conn.error().text(), "dial tcp psu.lab:5025: lookup psu.lab: i/o timeout");
  EXPECT_EQ(silent.hosts(), std::vector<std::string>{"psu.lab"});
  EXPECT_EQ(silent.held(), 0);  // given up, not left behind
}

TEST(NameLookup, AStopRequestGivesUpTheLookupOfAConnect) {
  SilentResolver silent;
  PowerSupply ps([] { return Result<std::vector<SerialPortInfo>>{}; }, silent);
  std::stop_source quit;
  std::jthread shutDown([&] {
    if (silent.waitForStarts(1)) quit.request_stop();
  });
  // Without the stop this would take the whole 5 s of the connect time-out.
  auto st = ps.ConnectEthernet("psu.lab", 5025, quit.get_token());
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(st.error().is(ErrorKind::Timeout));
  EXPECT_EQ(st.error().text(), "dial tcp psu.lab:5025: lookup psu.lab: given up");
  ASSERT_TRUE(ps.LastError().has_value());
  EXPECT_EQ(ps.LastError()->text(), st.error().text());
  EXPECT_FALSE(ps.Connected());
  EXPECT_EQ(silent.held(), 0);
}

TEST(NameLookup, TheSystemResolverFindsNamesAndNumbers) {
  for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
    auto found = lookupBefore(systemResolver(), host, "5025", Clock::now() + 5s, {});
    ASSERT_TRUE(found.has_value()) << host << ": " << found.error().text();
    ASSERT_FALSE(found->empty()) << host;
    for (const ResolvedAddress& a : *found) EXPECT_TRUE(isLoopback(a)) << host;
  }
  // Syntax the system refuses without asking any server.
  auto bad = lookupBefore(systemResolver(), "127.0.0.1", "no-port", Clock::now() + 5s, {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is(ErrorKind::Unreachable)) << bad.error().text();
}

TEST(NameLookup, SystemLookupsGivenUpAtOnceLeaveNothingBehind) {
  // Started and dropped at once, many times: each is withdrawn or left to
  // finish on its own; the sanitiser build sees any touch of freed memory.
  for (int i = 0; i < 50; ++i) {
    auto pending = systemResolver().start("localhost", "5025");
    ASSERT_TRUE(pending.has_value()) << pending.error().text();
  }
  auto found = lookupBefore(systemResolver(), "localhost", "5025", Clock::now() + 5s, {});
  EXPECT_TRUE(found.has_value());
}

TEST(NameLookup, ConnectsByNameThroughTheSystemResolver) {
  test::InstrumentDouble dev;
  PowerSupply ps;
  auto st = ps.ConnectEthernet("localhost", dev.port());
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_TRUE(dev.waitForConnections(1));
}

}  // namespace
}  // namespace korvel::session
