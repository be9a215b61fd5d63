// The serial path against a real pseudo-terminal pair joined by socat.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "session/memory_connection.hpp"
#include "session/power_supply.hpp"
#include "session/serial_conn.hpp"
#include "session/serial_port.hpp"
#include "support/pty_pair.hpp"

namespace korvel::session {
namespace {

using namespace std::chrono_literals;
using korvel::test::PtyPair;
using test::logLines;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A raw descriptor on a tty, closed on scope exit.
class Tty {
 public:
  // O_NOCTTY keeps the pty from becoming the test process's controlling terminal, and O_NONBLOCK
  // keeps read() from blocking. A failed open is not reported here: it leaves fd_ negative, which
  // the fixture checks through fd().
  explicit Tty(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~Tty() { close(); }
  // A copy would own the same descriptor number and close it a second time, perhaps after the
  // system had given that number to another file.
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  int fd() const { return fd_; }
  void close() {
    // Setting fd_ to -1 afterwards makes a repeated close a no-op, so a test may close early and
    // still run the destructor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Uses TCGETS2 because termios2 carries the speed as a plain number in c_ospeed, so rates
  // without a B constant, such as 250000, can be read back too.
  termios2 attributes() const {
    termios2 t{};
    EXPECT_EQ(::ioctl(fd_, TCGETS2, &t), 0);
    return t;
  }
  // Bytes waiting in the tty's input queue.
  int queued() const {
    // Stays 0 if the ioctl fails, so a caller sees a failure as an empty queue.
    int n = 0;
    ::ioctl(fd_, TIOCINQ, &n);
    return n;
  }

  // The next line without its line feed, or nothing within the time.
  std::optional<std::string> readLine(std::chrono::milliseconds within) {
    // Fixed once for the whole call: pieces that arrive without a line feed do not extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      // Looks in pending_ before reading, since one read may bring several lines. After "A\nB\n"
      // this call returns "A" and the next returns "B" without touching the tty.
      if (auto lf = pending_.find('\n'); lf != std::string::npos) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Checked after the search, so a line that is already buffered is returned even with no time
      // left. An unfinished line stays in pending_ for the next call.
      if (left <= 0ms || fd_ < 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      // A timeout and an interrupted poll both return to the top, where the remaining time is
      // worked out again.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  void write(std::string_view bytes) {
    // ASSERT_EQ leaves just this function, so the caller goes on after a failed or short write,
    // with the failure recorded.
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

 private:
  int fd_;
  std::string pending_;
};

// Answers each line the far end receives; answer may write and close.
std::jthread answerLines(Tty& peer, std::function<void(const std::string&)> answer) {
  // The thread holds peer by reference, and answer usually captures locals too, so both must
  // outlive the returned jthread. Its destructor requests a stop and joins; the 20 ms read bounds
  // how long an idle loop takes to notice.
  return std::jthread([&peer, answer = std::move(answer)](std::stop_token stop) {
    while (!stop.stop_requested() && peer.fd() >= 0)
      if (auto line = peer.readLine(20ms)) answer(*line);
  });
}

// Polls pred every 5 ms. The condition is tested before the clock, so one that already holds
// succeeds whatever the limit is.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds within = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Gives each test its own pty pair: ps opens one end, far plays the instrument on the other, and
// near is a second descriptor on the end that ps uses, for looking at its mode and input queue.
class OverSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, but TearDown still runs, so it has to cope with
    // empty optionals and a supply that was not connected.
    if (!PtyPair::available()) GTEST_SKIP() << "socat is not installed";
    pair.emplace();
    near.emplace(pair->first());  // keeps the port's tty open to inspect it
    far.emplace(pair->second());  // the instrument's end of the cable
    ASSERT_GE(near->fd(), 0);
    ASSERT_GE(far->fd(), 0);
  }
  void TearDown() override {
    // The supply lets go of the port first, then the two inspecting descriptors are closed.
    ps.Close();
    near.reset();
    far.reset();
  }

  // Declared first and so destroyed last, after everything that has one of its ends open.
  std::optional<PtyPair> pair;
  std::optional<Tty> near;
  std::optional<Tty> far;
  PowerSupply ps;
};

// Tests the flag computation without a tty. It is needed because a pty overrides the character
// size and PARENB, so the tests on a real port cannot show whether those were asked for correctly.
TEST(SerialMode, ControlFlagsForSizeParityAndStopBits) {
  struct Case {
    int dataBits;
    Parity parity;
    StopBits stopBits;
    tcflag_t flags;
  };
  // With CMSPAR the parity bit is constant and PARODD picks its value: set for mark, clear for
  // space. Hence the last two rows differ in PARODD as well as in size.
  const Case cases[] = {
      {8, Parity::None, StopBits::One, CS8},
      {7, Parity::Even, StopBits::Two, CS7 | PARENB | CSTOPB},
      // No 1.5 stop bits on Linux: CSTOPB, as for two.
      {5, Parity::Odd, StopBits::OneAndHalf, CS5 | PARENB | PARODD | CSTOPB},
      {6, Parity::Mark, StopBits::One, CS6 | PARENB | PARODD | CMSPAR},
      {8, Parity::Space, StopBits::One, CS8 | PARENB | CMSPAR},
  };
  for (const auto& c : cases) {
    auto flags = controlFlags({9600, c.dataBits, c.parity, c.stopBits});
    ASSERT_TRUE(flags.has_value());
    EXPECT_EQ(*flags, c.flags) << c.dataBits;
  }
  // 4 and 9 lie just outside the 5 to 8 bits that the table above accepts.
  for (int bad : {4, 9, 0}) {
    auto flags = controlFlags({9600, bad, Parity::None, StopBits::One});
    ASSERT_FALSE(flags.has_value()) << bad;
    EXPECT_TRUE(flags.error().is(ErrorKind::Invalid));
  }
}

TEST_F(OverSerial, PortSettingsFromTheirTextsAreApplied) {
  // A pty forces CS8 and clears PARENB whatever is asked; speed, stop bits,
  // odd and stick parity and raw mode stay as set.
  struct Case {
    int baud;
    const char* stopBits;
    const char* parity;
    tcflag_t speedCode;
    bool twoStopBits;
    tcflag_t parityBits;
  };
  // The texts are trimmed and matched in any case. An empty stop bits text gives one stop bit and
  // an unknown parity gives none, without an error. 250000 has no B constant, so its speed code is
  // BOTHER and the number itself travels in c_ospeed.
  const Case cases[] = {
      {9600, "1", "none", B9600, false, 0},
      {19200, "2", "even", B19200, true, 0},
      {250000, " 1.5 ", "ODD", BOTHER, true, PARODD},
      {115200, "1", " Mark ", B115200, false, PARODD | CMSPAR},
      {4800, "one", "space", B4800, false, CMSPAR},
      {57600, "", "bogus", B57600, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.baud << " '" << c.stopBits << "' '" << c.parity << "'");
    // Each row reconnects the same supply without closing it first, so settings left by the row
    // before must be overwritten: after " 1.5 " and "ODD", the 115200 row has to clear CSTOPB
    // again.
    auto st = ps.ConnectCOM(pair->first(), c.baud, 7, c.stopBits, c.parity);
    ASSERT_TRUE(st.has_value()) << st.error().text();
    const termios2 t = near->attributes();
    EXPECT_EQ(t.c_cflag & CBAUD, c.speedCode);
    EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(c.baud));
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
    // PARENB is left out of the mask because the pty clears it. "even" therefore expects 0 here,
    // just as "none" does.
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityBits);
    // Raw: nothing may rewrite the bytes of a reply.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // ICRNL, for one, would turn the "\r" of a "\r\n" ending into a second line feed and so
    // produce an extra empty line.
    EXPECT_EQ(t.c_iflag & (ICRNL | IGNCR | INLCR | IXON), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
}

TEST_F(OverSerial, PortsThatCannotBeOpenedAreReportedUnchanged) {
  struct Case {
    std::string port;
    int baud;
    int dataBits;
    ErrorKind kind;
    const char* text;
  };
  // The first text stops after the colon because what follows is the system's wording. The other
  // two rows use a port that does exist, so the refusal must come from the settings.
  const Case cases[] = {
      {"/nonexistent/ttyUSB9", 9600, 8, ErrorKind::NotFound, "open /nonexistent/ttyUSB9: "},
      {pair->first(), 9600, 9, ErrorKind::Invalid, "invalid data bits 9"},
      {pair->first(), 0, 8, ErrorKind::Invalid, "invalid baud rate 0"},
  };
  for (const auto& c : cases) {
    auto st = ps.ConnectCOM(c.port, c.baud, c.dataBits, "1", "none");
    ASSERT_FALSE(st.has_value()) << c.text;
    EXPECT_TRUE(st.error().is(c.kind)) << st.error().text();
    EXPECT_THAT(st.error().text(), HasSubstr(c.text));
    // The supply must remember the same error that it returned; the ASSERT guards the dereference
    // on the next line.
    ASSERT_TRUE(ps.LastError().has_value());
    EXPECT_EQ(ps.LastError()->text(), st.error().text());
    EXPECT_FALSE(ps.Connected());
  }
}

TEST_F(OverSerial, QueryRoundTripAndTimeout) {
  ps.SetReadTimeout(2000);
  ASSERT_TRUE(ps.ConnectCOM(pair->first(), 115200, 8, "1", "none"));
  // Declared before answering, so the thread is joined before the mutex and the vector it uses are
  // destroyed.
  std::mutex heardMu;
  std::vector<std::string> heard;
  auto answering = answerLines(*far, [&](const std::string& line) {
    std::lock_guard lock(heardMu);
    heard.push_back(line);
    // "CURR?" is recorded but gets no answer, which makes the second query time out.
    if (line == "VOLT?") far->write("12.50\r\n");
  });
  EXPECT_EQ(ps.QueryE("VOLT?").value_or("?"), "12.50");
  // Changed while connected: the new limit must hold for the next query without a reconnect.
  ps.SetReadTimeout(100);
  auto r = ps.QueryE("CURR?");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::Timeout));
  // A timeout keeps the connection, unlike the lost port in VanishedPortDropsTheConnection.
  EXPECT_TRUE(ps.Connected());
  // The query can give up after 100 ms before the answering thread has stored "CURR?", so the list
  // is checked only once both lines are there.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(heardMu);
    return heard.size() >= 2;
  }));
  {
    std::lock_guard lock(heardMu);
    EXPECT_THAT(heard, ElementsAre("VOLT?", "CURR?"));
  }
  EXPECT_THAT(logLines(ps), ElementsAre(">> VOLT?", "<< 12.50", ">> CURR?", "<< ERR (timeout)"));
}

TEST_F(OverSerial, ReadWithoutDataIsATimeoutForTheTransportButNotForThePort) {
  auto port = SerialPort::open(pair->first(), {});
  ASSERT_TRUE(port.has_value()) << port.error().text();
  ASSERT_TRUE((*port)->setReadTimeout(20ms));
  char buf[16];
  // The port reports an expired wait as a successful read of 0 bytes; SerialConn turns the same
  // outcome into a Timeout error below.
  auto n = (*port)->read(buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0u);

  // Takes over the port, so port must not be used from here on.
  SerialConn conn(std::move(*port));
  auto r = conn.read(buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::Timeout));
  far->write("x");
  // The byte crosses socat in its own time, so the 20 ms used above could expire before it
  // arrives.
  ASSERT_TRUE(conn.setReadTimeout(5s));
  EXPECT_EQ(conn.read(buf).value_or(0), 1u);
}

TEST_F(OverSerial, TimeoutBoundsEachReadSoATricklingReplyIsWaitedFor) {
  // The pieces leave at about 0, 400 and 800 ms and the line feed at 1200 ms. A limit on the whole
  // reply would fail at 1000 ms, while each 400 ms gap stays well below it.
  ps.SetReadTimeout(1000);
  ASSERT_TRUE(ps.ConnectCOM(pair->first(), 9600, 8, "1", "none"));
  // The whole reply takes longer than the time-out, each gap is shorter.
  std::jthread instrument([&] {
    if (far->readLine(5s) != "MEAS?") return;
    for (const char* piece : {"1", "2", "3"}) {
      far->write(piece);
      std::this_thread::sleep_for(400ms);
    }
    far->write("\n");
  });
  EXPECT_EQ(ps.QueryE("MEAS?").value_or("?"), "123");
}

TEST_F(OverSerial, InputResetDropsUnseenLateBytesButBufferedOnesAreCounted) {
  ps.SetReadTimeout(100);
  ASSERT_TRUE(ps.ConnectCOM(pair->first(), 9600, 8, "1", "none"));
  ASSERT_FALSE(ps.QueryE("MEAS?").has_value());
  // Takes the unanswered query off the far end, so the answering thread started later does not see
  // it.
  ASSERT_EQ(far->readLine(5s), "MEAS?");

  // The late reply waits in the system's buffer, never read by the transport.
  far->write("LATE\n");
  // Waits for all 5 bytes of "LATE\n" to reach the near side. If the next query cleared its input
  // earlier, the late line would arrive afterwards and be taken for the answer to "OUTP?".
  ASSERT_TRUE(eventually([&] { return near->queued() >= 5; }));

  ps.SetReadTimeout(2000);
  auto answering = answerLines(*far, [&](const std::string& line) {
    if (line == "OUTP?") far->write("ON\n");
    if (line == "STAT?") far->write("A\nB\n");
    if (line == "VOLT?") far->write("2.5\n");
  });
  EXPECT_EQ(ps.QueryE("OUTP?").value_or("?"), "ON");
  // Bytes dropped from the system's queue were not seen by the transport, so they are neither
  // counted nor logged.
  EXPECT_EQ(ps.StaleReplies(), 0u);
  EXPECT_THAT(logLines(ps), Not(Contains(HasSubstr("late reply"))));

  // "B" comes in the same write as "A". Whether one read took both (then "B"
  // sits in the transport's own buffer) is the system's choice: either way
  // it is never taken for the next answer, and only a buffered "B" counts.
  EXPECT_EQ(ps.QueryE("STAT?").value_or("?"), "A");
  int held = 0;  // bytes of "B\n" the system still holds
  // Lets the split settle: 0 means that the transport took "B\n" along with "A", 2 that both bytes
  // still wait in the tty. held keeps the last value for the branch below.
  ASSERT_TRUE(eventually([&] {
    held = near->queued();
    return held == 0 || held == 2;
  }));
  EXPECT_EQ(ps.QueryE("VOLT?").value_or("?"), "2.5");
  if (held == 0) {
    EXPECT_EQ(ps.StaleReplies(), 1u);
    EXPECT_THAT(logLines(ps), Contains("<< (late reply discarded) B"));
  } else {
    EXPECT_EQ(ps.StaleReplies(), 0u);
    EXPECT_THAT(logLines(ps), Not(Contains(HasSubstr("late reply"))));
  }
}

TEST_F(OverSerial, VanishedPortDropsTheConnection) {
  // Far longer than the hang-up takes, so the query has to end through the lost port and not
  // through its time limit.
  ps.SetReadTimeout(5000);
  ASSERT_TRUE(ps.ConnectCOM(pair->first(), 9600, 8, "1", "none"));
  // The instrument is unplugged while it should answer.
  auto answering = answerLines(*far, [&](const std::string&) { pair->hangUp(); });
  auto r = ps.QueryE("MEAS?");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::IO));
  EXPECT_FALSE(r.error().is(ErrorKind::Timeout));
  EXPECT_FALSE(ps.Connected());
  // The loss must be the last log entry, in place of the "ERR (timeout)" that an unanswered query
  // leaves.
  EXPECT_THAT(ps.GetLog().back().Content, StartsWith("ERR (connection lost: "));
}

}  // namespace
}  // namespace korvel::session
