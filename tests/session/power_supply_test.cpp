/*
 * Checks PowerSupply first over loopback TCP against an InstrumentDouble, then over in-memory
 * connections whose timing and failures the test sets itself. The OverTcp tests script the
 * double's answers, run commands or queries, and compare the returned result with the log and with
 * what the double received. The later tests hand a connection to Attach and inspect what it
 * recorded. A distinction runs through both halves: a time-out leaves the connection up, while an
 * I/O failure drops it and is kept in LastError. Log checks often compare the whole sequence, so
 * an extra or reordered entry fails them.
 */
#include "session/power_supply.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "session/memory_connection.hpp"
#include "session/tcp_connection.hpp"
#include "support/instrument_double.hpp"

namespace korvel::session {
namespace {

using namespace std::chrono_literals;
using korvel::test::Action;
using korvel::test::InstrumentDouble;
using test::logLines;
using test::MemoryConnection;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A PowerSupply connected to an instrument double on loopback.
class OverTcp : public ::testing::Test {
 protected:
  // The 300 ms limit keeps tests that run into a time-out short; the default is 2 s. Waiting for
  // the double to see the client matters because some tests push bytes or disconnect straight
  // away. A failed assertion here makes GoogleTest skip the test body.
  void SetUp() override {
    ps.SetReadTimeout(300);
    ASSERT_TRUE(ps.ConnectEthernet(InstrumentDouble::host(), dev.port()));
    ASSERT_TRUE(dev.waitForConnections(1));
  }

  // Members are destroyed in reverse order, so ps goes first, while the double it is connected to
  // still exists.
  InstrumentDouble dev;
  PowerSupply ps;
};

TEST_F(OverTcp, RepliesAreTrimmedAndSentLinesEndInOneLineFeed) {
  // Longer than three times LineReader::kSize with 17 characters over, so the reply does not fit
  // in one block of that size.
  const std::string longReply(3 * LineReader::kSize + 17, 'x');
  const std::map<std::string, std::string> raw = {{"VOLT?", "1.234\r\n"},
                                                  {"EMPTY?", "\n"},
                                                  {"PAD?", " \t OFF \r\n"},
                                                  {"LONG?", longReply + "\n"}};
  // at() throws for a line missing from the table, so a query has to arrive spelled exactly as
  // listed.
  dev.setHandler([&](const std::string& line) { return Action::raw(raw.at(line)); });

  struct Case {
    const char* query;
    std::string reply;
  };
  for (const auto& c : {Case{"VOLT?", "1.234"}, Case{"EMPTY?", ""}, Case{"PAD?", "OFF"},
                        Case{"LONG?", longReply}}) {
    // Trimming covers both ends: " \t OFF \r\n" comes back as "OFF". A bare line feed is a valid
    // empty reply, not a time-out, and the log holds the trimmed text as well.
    auto r = ps.QueryE(c.query);
    ASSERT_TRUE(r.has_value()) << c.query << ": " << r.error().text();
    EXPECT_EQ(*r, c.reply) << c.query;
    EXPECT_EQ(ps.GetLog().back().Content, c.reply) << c.query;
  }
  EXPECT_THAT(dev.lines(), ElementsAre("VOLT?", "EMPTY?", "PAD?", "LONG?"));
  // The stripped carriage returns and blanks must not stay behind and be counted as a late reply
  // by the next query.
  EXPECT_EQ(ps.StaleReplies(), 0u);
}

// No line feed arrives, so the query waits out the 300 ms and then returns the bytes it has as a
// normal reply. No time-out is logged; that is kept for the case where nothing came at all, as in
// the next test.
TEST_F(OverTcp, ReplyWithoutLineFeedIsTakenWhenTheTimeoutExpires) {
  dev.setHandler([](const std::string&) { return Action::raw("OFF"); });
  auto r = ps.QueryE("OUTP?");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, "OFF");
  EXPECT_TRUE(ps.Connected());
  EXPECT_THAT(logLines(ps), ElementsAre(">> OUTP?", "<< OFF"));
}

TEST_F(OverTcp, TimeoutKeepsTheConnectionAndIsLogged) {
  // MEAS? is not in the table and gets no answer, while *IDN? later shows that the same connection
  // still works.
  dev.setHandler(korvel::test::cannedReplies({{"*IDN?", "ACME,PS1,1,1.0"}}));
  auto r = ps.QueryE("MEAS?");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::Timeout));
  EXPECT_EQ(r.error().text(), "timeout");
  // Query folds the failure into the plain text "ERR"; the reason can be seen in the log or
  // through QueryE.
  EXPECT_EQ(ps.Query("MEAS?"), "ERR");

  EXPECT_TRUE(ps.Connected());
  // A time-out does not count as a lost connection, so LastError stays empty.
  EXPECT_FALSE(ps.LastError().has_value());
  EXPECT_EQ(ps.StaleReplies(), 0u);
  EXPECT_EQ(ps.QueryE("*IDN?").value_or("?"), "ACME,PS1,1,1.0");
  EXPECT_THAT(logLines(ps), ElementsAre(">> MEAS?", "<< ERR (timeout)", ">> MEAS?",
                                        "<< ERR (timeout)", ">> *IDN?", "<< ACME,PS1,1,1.0"));
}

TEST_F(OverTcp, LateReplyRightAfterTheTimeoutIsCaughtByTheDiscardThatFollows) {
  std::vector<std::string> staleTexts;
  ps.OnStale([&](const std::string& text) { staleTexts.push_back(text); });
  // The instrument answers just after the transport gave up.
  ps.SetLogHook([&](const std::string&, const std::string& content) {
    // The hook runs while QueryE is logging its time-out, which places the late bytes between
    // giving up and the discard without any sleep in the test.
    if (content == "ERR (timeout)") dev.push("LATE 1\n");
  });

  auto r = ps.QueryE("MEAS?");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::Timeout));
  // Counted before QueryE returned, not by a later flush.
  EXPECT_EQ(ps.StaleReplies(), 1u);
  EXPECT_THAT(staleTexts, ElementsAre("LATE 1"));
  EXPECT_THAT(logLines(ps),
              ElementsAre(">> MEAS?", "<< ERR (timeout)", "<< (late reply discarded) LATE 1"));
  EXPECT_TRUE(ps.Connected());
}

TEST_F(OverTcp, ReplyLaterThanTheDiscardIsRemovedByTheFlushBeforeTheNextQuery) {
  std::vector<std::string> staleTexts;
  ps.OnStale([&](const std::string& text) { staleTexts.push_back(text); });
  ASSERT_FALSE(ps.QueryE("MEAS?").has_value());
  EXPECT_EQ(ps.StaleReplies(), 0u);

  // Two lines with stray blanks arrive in one go. They are trimmed, joined by one space into "4.5
  // 6", and counted as a single late reply.
  dev.push("  4.5 \r\n 6\n");
  // Without this wait the next query could be sent before the late bytes are out, and they might
  // be taken for its answer.
  ASSERT_TRUE(dev.waitForRepliesSent(1));
  dev.setHandler(korvel::test::cannedReplies({{"OUTP?", "ON"}}));
  EXPECT_EQ(ps.QueryE("OUTP?").value_or("?"), "ON");

  EXPECT_EQ(ps.StaleReplies(), 1u);
  EXPECT_THAT(staleTexts, ElementsAre("4.5 6"));
  // The query is logged before the flush runs, so the discarded text appears between ">> OUTP?"
  // and its answer.
  EXPECT_THAT(logLines(ps), ElementsAre(">> MEAS?", "<< ERR (timeout)", ">> OUTP?",
                                        "<< (late reply discarded) 4.5 6", "<< ON"));
}

TEST_F(OverTcp, DiscardInputWaitsForRepliesStillOnTheirWay) {
  std::vector<std::string> staleTexts;
  ps.OnStale([&](const std::string& text) { staleTexts.push_back(text); });
  // A busy instrument still answers a query from before the reconnect: the
  // short flush before a query would miss it, and the value would be taken
  // for the answer to *IDN?.
  dev.setHandler([](const std::string& line) {
    if (line == "MEAS?") return Action::lines({"5.001", "0.250"}).after(30ms);
    return Action::reply(line == "*IDN?" ? "ACME,PSU,1,1.0" : "?");
  });
  // Command sends the text without reading an answer, which leaves two reply lines due about 30 ms
  // later.
  ps.Command("MEAS?");
  ps.DiscardInput();
  EXPECT_EQ(ps.QueryE("*IDN?").value_or("?"), "ACME,PSU,1,1.0");

  EXPECT_EQ(ps.StaleReplies(), 1u);
  EXPECT_THAT(staleTexts, ElementsAre("5.001 0.250"));
  EXPECT_THAT(logLines(ps), ElementsAre(">> MEAS?", "<< (late reply discarded) 5.001 0.250",
                                        ">> *IDN?", "<< ACME,PSU,1,1.0"));
  EXPECT_TRUE(ps.Connected());
}

TEST_F(OverTcp, SecondLineOfAReplyIsDiscardedBeforeTheNextQuery) {
  dev.setHandler([](const std::string& line) {
    return line == "STAT?" ? Action::lines({"0x01", "extra"}) : Action::reply("3.3");
  });
  // QueryE takes the first line and leaves "extra" unread. The flush of the following query
  // removes it, so VOLT? gets "3.3" and not the leftover.
  EXPECT_EQ(ps.QueryE("STAT?").value_or("?"), "0x01");
  EXPECT_EQ(ps.QueryE("VOLT?").value_or("?"), "3.3");
  EXPECT_EQ(ps.StaleReplies(), 1u);
  EXPECT_THAT(logLines(ps), ElementsAre(">> STAT?", "<< 0x01", ">> VOLT?",
                                        "<< (late reply discarded) extra", "<< 3.3"));
}

TEST_F(OverTcp, PeerClosingDuringAQueryDropsTheConnectionWithAnIoError) {
  dev.setHandler([](const std::string&) { return Action::close(); });
  auto r = ps.QueryE("MEAS?");
  ASSERT_FALSE(r.has_value());
  const Error& err = r.error();
  EXPECT_TRUE(err.is(ErrorKind::IO));
  EXPECT_FALSE(err.is(ErrorKind::Timeout));
  ASSERT_TRUE(ps.LastError().has_value());
  // The wording of the cause depends on how the system reports the closed socket, so it is taken
  // from LastError and then expected inside both the returned error and the log entry.
  const std::string cause = ps.LastError()->text();
  EXPECT_FALSE(cause.empty());
  EXPECT_EQ(err.text(), "i/o error: " + cause);
  EXPECT_FALSE(ps.Connected());
  EXPECT_EQ(ps.GetLog().back().Content, "ERR (connection lost: " + cause + ")");

  // Without a connection: queries say so, commands do nothing.
  const auto logSize = ps.GetLog().size();
  auto again = ps.QueryE("MEAS?");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is(ErrorKind::NotConnected));
  ps.Command("OUTP ON");
  // Without a connection neither the query nor the command adds a log entry, unlike a query that
  // fails on a live one.
  EXPECT_EQ(ps.GetLog().size(), logSize);

  // The owner reconnects with the same object; log and last error survive.
  dev.setHandler(korvel::test::cannedReplies({{"MEAS?", "1.0"}}));
  ASSERT_TRUE(ps.ConnectEthernet(InstrumentDouble::host(), dev.port()));
  EXPECT_EQ(ps.QueryE("MEAS?").value_or("?"), "1.0");
  // The two new entries are the query and its answer; reconnecting logs nothing.
  EXPECT_EQ(ps.GetLog().size(), logSize + 2);
  EXPECT_EQ(ps.LastError()->text(), cause);
}

// The flush before the query meets the closed socket, so MEAS? is logged but does not reach the
// double. The returned error says just "connection lost"; the detail is in the log entry.
TEST_F(OverTcp, LossNoticedByTheFlushReportsConnectionLostWithoutSending) {
  dev.disconnect();
  auto r = ps.QueryE("MEAS?");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::IO));
  EXPECT_EQ(r.error().text(), "i/o error: connection lost");
  EXPECT_FALSE(ps.Connected());
  auto log = logLines(ps);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], ">> MEAS?");
  EXPECT_THAT(log[1], StartsWith("<< ERR (connection lost: "));
  EXPECT_TRUE(dev.lines().empty());
}

TEST_F(OverTcp, EmptyTextsAreNeitherSentNorLogged) {
  for (const char* text : {"", "   ", "\t\n"}) {
    ps.Command(text);
    auto r = ps.QueryE(text);
    ASSERT_FALSE(r.has_value());
    // The kind is IO although the connection is up, so the error kind alone does not tell whether
    // the link was lost; Connected() does.
    EXPECT_TRUE(r.error().is(ErrorKind::IO));
    EXPECT_FALSE(r.error().is(ErrorKind::NotConnected));
  }
  EXPECT_TRUE(ps.GetLog().empty());
  EXPECT_TRUE(ps.Connected());
  ps.Command("OUTP ON");  // a real command still goes out after them
  ASSERT_TRUE(dev.waitForLines(1));
  // Lines arrive in order, so a blank text that had been sent would show up ahead of this one.
  EXPECT_THAT(dev.lines(), ElementsAre("OUTP ON"));
}

TEST_F(OverTcp, DoKeepsEachSequenceTogetherOnTheWire) {
  // The instrument answers VOLT? with the channel selected last, so a
  // selection from another thread slipping in would show as a wrong answer.
  std::mutex selMu;
  std::string selected;
  dev.setHandler([&](const std::string& line) {
    std::lock_guard lock(selMu);
    if (line.starts_with("INST ")) {
      selected = line.substr(5);
      // Selecting a channel gets no answer, as a reply here would be left over and disturb the
      // VOLT? that follows.
      return Action::silence();
    }
    return Action::reply(selected);
  });
  std::atomic<int> mismatches = 0;
  auto worker = [&](std::string channel) {
    for (int i = 0; i < 25; ++i) {
      // Both calls run inside one Do, which keeps other threads out between the selection and the
      // query. The callback's return value is passed through as the result of Do.
      std::string reply = ps.Do([&](Bus& bus) {
        bus.Command("INST " + channel);
        return bus.Query("VOLT?");
      });
      if (reply != channel) ++mismatches;
    }
  };
  { std::jthread a(worker, "CH1"), b(worker, "CH2"), c(worker, "CH3"); }
  // The jthreads join at the closing brace above, so the count is final here.
  EXPECT_EQ(mismatches.load(), 0);
  // Three workers, 25 rounds and two lines per round make 150; a lost or repeated line would
  // change the total.
  EXPECT_EQ(dev.lines().size(), 150u);
}

TEST_F(OverTcp, DoReleasesTheLockWhenTheCallbackThrows) {
  dev.setHandler(korvel::test::cannedReplies({{"*IDN?", "X"}}));
  EXPECT_THROW(ps.Do([](Bus& bus) -> int {
    bus.Command("*CLS");
    throw std::runtime_error("callback failed");
  }),
               std::runtime_error);
  // The exception reaches the caller of Do, and a query from outside afterwards shows that the
  // object can still be used.
  EXPECT_EQ(ps.QueryE("*IDN?").value_or("?"), "X");
}

TEST_F(OverTcp, CloseAndDropDifferInLogAndLastError) {
  ps.Close();
  EXPECT_FALSE(ps.Connected());
  // The double has to notice the disconnect, which proves that the socket was really closed and
  // not just forgotten by ps.
  EXPECT_TRUE(dev.waitForNoClient());
  EXPECT_TRUE(ps.GetLog().empty());
  EXPECT_FALSE(ps.LastError().has_value());

  ASSERT_TRUE(ps.ConnectEthernet(InstrumentDouble::host(), dev.port()));
  // The double counts connections over its lifetime, so the one from SetUp is the first and this
  // is the second.
  ASSERT_TRUE(dev.waitForConnections(2));
  ps.Drop(Error("supervisor gave up"));
  EXPECT_FALSE(ps.Connected());
  EXPECT_TRUE(dev.waitForNoClient());
  EXPECT_THAT(logLines(ps), ElementsAre("<< ERR (connection lost: supervisor gave up)"));
  EXPECT_EQ(ps.LastError()->text(), "supervisor gave up");

  // Dropping without a connection records the error but logs nothing.
  ps.Drop(Error("again"));
  EXPECT_EQ(ps.GetLog().size(), 1u);
  EXPECT_EQ(ps.LastError()->text(), "again");
}

// The host is checked before the existing connection is touched. A blank one leaves the link up,
// and LastError stays empty, in contrast to a connect that was tried and refused.
TEST_F(OverTcp, EmptyHostIsRefusedAndChangesNothing) {
  for (const char* host : {"", "  \t"}) {
    auto st = ps.ConnectEthernet(host, 5025);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text(), "ethernet: empty IP address");
  }
  EXPECT_FALSE(ps.LastError().has_value());
  EXPECT_TRUE(ps.Connected());
  EXPECT_EQ(dev.connections(), 1);
}

TEST(ConnectEthernet, AddressesPutIpv6HostsInBrackets) {
  struct Case {
    const char* host;
    int port;
    const char* address;
  };
  // A host that contains colons needs brackets to keep the port apart: fe80::1:5025 without them
  // would read as a longer address.
  for (auto c :
       {Case{"fe80::1", 5025, "[fe80::1]:5025"}, Case{"192.168.0.7", 5025, "192.168.0.7:5025"},
        Case{"psu.lab", 80, "psu.lab:80"}, Case{"::1", 1, "[::1]:1"}}) {
    EXPECT_EQ(joinHostPort(c.host, c.port), c.address);
  }
}

// A listening socket on a loopback address, for connects that no double serves.
struct Listener {
  // -1 means no open socket. Tests look at this to see whether the constructor succeeded.
  int fd = -1;
  int port = 0;
  // The zeroed address leaves the port at 0, so the system picks a free one, and getsockname then
  // reads it back. If any step fails, fd ends as -1 and port stays 0.
  explicit Listener(int family) {
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      close();
      return;
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Listener() { close(); }
  // Resetting fd makes a second call harmless: a test may close early and the destructor then does
  // nothing. The :: prefix is needed because this member hides the system call of the same name.
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

TEST(ConnectEthernet, DialsIpv6LoopbackInBrackets) {
  Listener listener(AF_INET6);
  if (listener.fd < 0) GTEST_SKIP() << "no IPv6 loopback here";
  PowerSupply ps;
  // Nothing calls accept; the kernel completes the handshake into the listen queue, which is
  // enough for the connect to succeed.
  auto st = ps.ConnectEthernet("::1", listener.port);
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_TRUE(ps.Connected());
}

TEST(ConnectEthernet, RefusedConnectStoresTheErrorAndStaysDisconnected) {
  Listener listener(AF_INET);
  ASSERT_GE(listener.fd, 0);
  const int port = listener.port;
  listener.close();  // nobody listens there now

  PowerSupply ps;
  auto st = ps.ConnectEthernet("127.0.0.1", port);
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().text(), HasSubstr(fmt::format("127.0.0.1:{}", port)));
  ASSERT_TRUE(ps.LastError().has_value());
  EXPECT_EQ(ps.LastError()->text(), st.error().text());
  EXPECT_FALSE(ps.Connected());
  // A failed connect goes to LastError but leaves the log empty, as no connection existed to be
  // lost.
  EXPECT_TRUE(ps.GetLog().empty());
}

TEST(Settings, TimeoutsAndDelaysAreNormalised) {
  PowerSupply ps;
  EXPECT_EQ(ps.ReadTimeout(), 2s);
  struct Case {
    std::int64_t ms;
    std::chrono::nanoseconds expected;
  };
  // Values below 1 ms are raised to 1 ms, so 0 and -20 both give 1 ms, while 1500 is kept as it
  // is.
  for (auto c : {Case{0, 1ms}, Case{-20, 1ms}, Case{1500, 1500ms}, Case{1, 1ms}}) {
    ps.SetReadTimeout(c.ms);
    EXPECT_EQ(ps.ReadTimeout(), c.expected) << c.ms;
  }
}

// ---- exact behaviour on an in-memory connection ----

class OverMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = std::make_shared<MemoryConnection>();
    ps.Attach(conn);
  }
  // The test shares ownership, so it can still inspect the connection after ps has dropped or
  // replaced it.
  std::shared_ptr<MemoryConnection> conn;
  PowerSupply ps;
};

TEST_F(OverMemory, CommandDelaySpacesWritesFromTheEndOfThePreviousOne) {
  // Written lines include their line feed, hence "MEAS?\n". Commands get an empty answer, so
  // nothing is left over for the flush to find.
  conn->respond = [](const std::string& w) { return w == "MEAS?\n" ? "1\n" : ""; };
  ps.SetCommandDelay(50);
  ps.Command("VOLT 1");
  ps.Command("VOLT 2");
  EXPECT_EQ(ps.QueryE("MEAS?").value_or("?"), "1");
  ASSERT_EQ(conn->writes.size(), 3u);
  for (std::size_t i = 1; i < conn->writes.size(); ++i)
    EXPECT_GE(conn->writes[i].start - conn->writes[i - 1].end, 50ms) << conn->writes[i].bytes;
  // The flush before the query listens for the rest of the delay.
  ASSERT_FALSE(conn->deadlines.empty());
  // The commands do not read, so the first deadline comes from the query's flush. writes[1] is
  // "VOLT 2", the write just before that query.
  EXPECT_GE(conn->deadlines.front() - conn->writes[1].end, 50ms);
}

TEST_F(OverMemory, SettleHoldsTheNextWriteAndTheQueryBeforeItListensToItsEnd) {
  conn->respond = [](const std::string& w) { return w == "MEAS?\n" ? "1\n" : ""; };
  ps.Do([](Bus& b) {
    b.Command("INST 1");
    b.Settle(40ms);
    EXPECT_EQ(b.Query("MEAS?"), "1");
    b.Command("VOLT 1");
    b.Settle(30ms);
    b.Settle(10ms);  // the longer of two stands
    b.Command("OUTP ON");
  });
  ASSERT_EQ(conn->writes.size(), 4u);
  // A reference, so the writes made further down appear in it too: four entries here, six after
  // the second Do.
  const auto& w = conn->writes;
  EXPECT_GE(w[1].start - w[0].end, 40ms);
  // The flush before the query listened up to the end of the settling time.
  ASSERT_FALSE(conn->deadlines.empty());
  EXPECT_GE(conn->deadlines.front() - w[0].end, 40ms);
  // w[2] is "VOLT 1" and w[3] is "OUTP ON". The later, shorter Settle(10ms) must not cut the 30 ms
  // already asked for.
  EXPECT_GE(w[3].start - w[2].end, 30ms);

  // A command delay longer than the settling time wins.
  ps.SetCommandDelay(60);
  ps.Do([](Bus& b) {
    b.Command("INST 2");
    b.Settle(20ms);
    b.Command("VOLT 2");
  });
  ASSERT_EQ(w.size(), 6u);
  // w[4] is "INST 2" and w[5] is "VOLT 2"; with a delay of 60 ms and a settling time of 20 ms, the
  // gap is at least 60 ms.
  EXPECT_GE(w[5].start - w[4].end, 60ms);
}

TEST_F(OverMemory, FailedWriteDropsTheConnection) {
  conn->writeError = Error(ErrorKind::IO, "write: broken pipe");
  ps.Command("OUTP ON");
  EXPECT_FALSE(ps.Connected());
  EXPECT_TRUE(conn->closed);
  EXPECT_EQ(ps.LastError()->text(), "write: broken pipe");
  EXPECT_THAT(logLines(ps),
              ElementsAre(">> OUTP ON", "<< ERR (connection lost: write: broken pipe)"));

  auto next = std::make_shared<MemoryConnection>();
  // The write fails with kind Timeout on purpose: QueryE has to turn it into IO, because the
  // connection is dropped here.
  next->writeError = Error(ErrorKind::Timeout, "write: would block");
  ps.Attach(next);
  auto r = ps.QueryE("MEAS?");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "i/o error: write: would block");
  EXPECT_TRUE(r.error().is(ErrorKind::IO));
  // The caller must not take a lost connection for a time-out.
  EXPECT_FALSE(r.error().is(ErrorKind::Timeout));
  EXPECT_FALSE(ps.Connected());
}

TEST_F(OverMemory, FlushReadsWhatCameUnaskedThenTellsTheConnectionToForgetTheRest) {
  conn->respond = [](const std::string&) { return "OK\n"; };
  conn->incoming = "left over\n";
  EXPECT_EQ(ps.QueryE("*OPC?").value_or("?"), "OK");
  // The reset has to come between reading the leftovers and writing the query. ResetInput clears
  // the incoming bytes, so a reset after the write would wipe out "OK" and the query would time
  // out.
  EXPECT_EQ(conn->resets, 1);
  EXPECT_EQ(ps.StaleReplies(), 1u);
  EXPECT_THAT(logLines(ps),
              ElementsAre(">> *OPC?", "<< (late reply discarded) left over", "<< OK"));
}

// A connection that keeps returning nothing without an error.
struct SilentConnection : Connection {
  Result<std::size_t> read(std::span<char>) override { return 0; }
  Status write(std::string_view) override { return ok(); }
  Status close() override { return ok(); }
};

// A connection whose peer never stops sending and never sends a line feed.
struct StreamingConnection : Connection {
  // Counts the bytes handed out, so a test can tell how far the reader went before it gave up.
  std::size_t sent = 0;
  Result<std::size_t> read(std::span<char> buf) override {
    std::fill(buf.begin(), buf.end(), '~');
    sent += buf.size();
    return buf.size();
  }
  Status write(std::string_view) override { return ok(); }
  Status close() override { return ok(); }
};

// The wall clock as the log shows it, worked out independently of the log.
std::string localClockNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // Fixed widths with leading zeros make these texts sort in time order, so the test can compare
  // them as strings.
  return fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

TEST(ScpiLog, StampsFollowTheLocalClockAcrossSecondBoundaries) {
  PowerSupply ps;
  ps.Attach(std::make_shared<MemoryConnection>());
  std::set<std::string> seconds;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Runs until stamps from three different seconds were seen, which crosses at least two second
  // boundaries. The 5 s limit on the steady clock ends the loop if the stamps stand still.
  while (seconds.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    const std::string before = localClockNow();
    ps.Command("CMD");
    const std::string after = localClockNow();
    const std::string stamp = ps.GetLog().back().Time;
    // Across midnight the text order turns round: "23:59:59.999" sorts after "00:00:00.000", so
    // such a round proves nothing and is skipped.
    if (before > after) continue;  // midnight passed
    ASSERT_LE(before, stamp);
    ASSERT_LE(stamp, after);
    // The first eight characters are hours, minutes and seconds; the set drops repeats within the
    // same second.
    seconds.insert(stamp.substr(0, 8));
    ps.ClearLog();
  }
  EXPECT_EQ(seconds.size(), 3u);
}

// This connection reports neither bytes nor an error and takes no read deadline, so QueryE itself
// has to end the wait.
TEST(PowerSupply, EndlessEmptyReadsCountAsATimeout) {
  PowerSupply ps;
  ps.Attach(std::make_shared<SilentConnection>());
  auto r = ps.QueryE("MEAS?");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::Timeout));
  EXPECT_TRUE(ps.Connected());
}

TEST(PowerSupply, AReplyThatNeverEndsDropsTheConnectionAtTheLineLimit) {
  PowerSupply ps;
  auto peer = std::make_shared<StreamingConnection>();
  ps.Attach(peer);
  auto r = ps.QueryE("MEAS?");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::IO)) << r.error().text();
  EXPECT_NE(r.error().text().find("reply longer than 65536 bytes without a line feed"),
            std::string::npos)
      << r.error().text();
  // Reading must stop close to the limit: at most two LineReader::kSize beyond kMaxLine may have
  // been taken from the peer.
  EXPECT_LE(peer->sent, LineReader::kMaxLine + 2 * LineReader::kSize);
  EXPECT_FALSE(ps.Connected());
}

TEST(PowerSupply, AttachClosesThePreviousConnectionAndStartsAFreshReader) {
  PowerSupply ps;
  // Drop works before any connection exists and stores its error; the end of the test checks that
  // neither Attach nor the successful queries cleared it.
  ps.Drop(Error("lost earlier"));
  auto first = std::make_shared<MemoryConnection>();
  first->respond = [](const std::string&) { return "A\nB\n"; };
  ps.Attach(first);
  EXPECT_EQ(ps.QueryE("Q?").value_or("?"), "A");  // "B" waits in the read buffer

  auto second = std::make_shared<MemoryConnection>();
  second->respond = [](const std::string&) { return "C\n"; };
  ps.Attach(second);
  EXPECT_TRUE(first->closed);
  EXPECT_EQ(ps.QueryE("Q?").value_or("?"), "C");
  // "B" vanishes together with the old reader: it is neither returned for the second query nor
  // counted as a late reply.
  EXPECT_EQ(ps.StaleReplies(), 0u);
  EXPECT_EQ(ps.LastError()->text(), "lost earlier");
  EXPECT_THAT(logLines(ps), ElementsAre(">> Q?", "<< A", ">> Q?", "<< C"));
}

TEST(ScpiLog, KeepsTheNewest500AndHandsOutCopies) {
  PowerSupply ps;
  ps.Attach(std::make_shared<MemoryConnection>());
  std::vector<std::pair<std::string, std::string>> hooked;
  ps.SetLogHook([&](const std::string& dir, const std::string& content) {
    hooked.emplace_back(dir, content);
  });
  for (int i = 1; i <= 500; ++i) ps.Command(fmt::format("CMD {}", i));
  // Taken before the 501st command. It still starts at "CMD 1" afterwards, which shows that it is
  // a copy, while the log itself has moved on to "CMD 2".
  const auto full = ps.GetLog();
  ps.Command("CMD 501");
  const auto after = ps.GetLog();

  ASSERT_EQ(full.size(), 500u);
  EXPECT_EQ(full.front().Content, "CMD 1");
  EXPECT_EQ(full.back().Content, "CMD 500");
  ASSERT_EQ(after.size(), 500u);
  EXPECT_EQ(after.front().Content, "CMD 2");
  EXPECT_EQ(after.back().Content, "CMD 501");
  // The hook sees each of the 501 entries as it is logged; the limit of 500 applies to the stored
  // log.
  ASSERT_EQ(hooked.size(), 501u);
  EXPECT_EQ(hooked.back(), std::make_pair(std::string(">>"), std::string("CMD 501")));

  const std::regex clock(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3})");
  EXPECT_TRUE(std::regex_match(after.back().Time, clock)) << after.back().Time;
  const nlohmann::json j = after.back();
  // The JSON form uses the short keys dir, content and time instead of the member names.
  EXPECT_EQ(j,
            (nlohmann::json{{"dir", ">>"}, {"content", "CMD 501"}, {"time", after.back().Time}}));

  ps.SetLogHook(nullptr);
  ps.ClearLog();
  ps.Command("CMD 502");
  EXPECT_EQ(ps.GetLog().size(), 1u);
  // The count stays at 501 because nullptr removed the hook, although "CMD 502" was logged.
  EXPECT_EQ(hooked.size(), 501u);
}

}  // namespace
}  // namespace korvel::session
