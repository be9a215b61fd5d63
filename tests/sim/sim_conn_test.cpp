// The in-memory connection: line assembly, the reply queue, the read
// deadline, input reset and close.
#include "sim/sim_conn.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "sim_fixture.hpp"

namespace korvel::sim::test {
namespace {

using namespace std::chrono_literals;
using session::Clock;

class SimConnTest : public ::testing::Test {
 protected:
  SimConnTest()
      : dev(std::make_shared<SimDevice>([p = shippedProfile("SCPI_HMP4040.yaml")] { return p; },
                                        [] { return 0; })) {}

  // Reads one reply line through reads of at most chunk bytes.
  Result<std::string> readLine(SimConn& c, std::size_t chunk = 64) {
    std::string line;
    std::vector<char> buf(chunk);
    while (!line.ends_with('\n')) {
      auto n = c.read(buf);
      if (!n) return fail(n.error());
      line.append(buf.data(), *n);
    }
    return line;
  }
  // Whether a read ends with a time-out within a short deadline.
  bool nothingToRead(SimConn& c) {
    c.setReadDeadline(Clock::now() + 50ms);
    std::array<char, 16> buf{};
    auto n = c.read(buf);
    return !n && n.error().is(ErrorKind::Timeout);
  }

  std::shared_ptr<SimDevice> dev;
};

TEST_F(SimConnTest, LinesRunInsideWriteAndRepliesQueueInOrder) {
  SimConn c(dev);
  ASSERT_TRUE(c.write("VOLT 7\nVOLT?\n*O"));
  ASSERT_TRUE(c.write("PC?\r\n\n"));
  c.setReadDeadline(Clock::now() + 5s);
  EXPECT_EQ(readLine(c), "7.000\n");
  EXPECT_EQ(readLine(c, 1), "1\n");  // one byte per read
  EXPECT_TRUE(nothingToRead(c));
  // A partial line is kept until its line feed arrives.
  ASSERT_TRUE(c.write("*OPC?"));
  EXPECT_TRUE(nothingToRead(c));
  ASSERT_TRUE(c.write("\n"));
  c.setReadDeadline(Clock::now() + 5s);
  EXPECT_EQ(readLine(c), "1\n");
}

TEST_F(SimConnTest, PassedDeadlineTimesOutEvenWithAReplyWaiting) {
  SimConn c(dev);
  ASSERT_TRUE(c.write("*OPC?\n"));
  c.setReadDeadline(Clock::now() - 1ms);
  std::array<char, 8> buf{};
  auto n = c.read(buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(ErrorKind::Timeout));
  // The reply is still there for a read with a later deadline.
  c.setReadDeadline(Clock::now() + 5s);
  EXPECT_EQ(readLine(c), "1\n");
}

TEST_F(SimConnTest, WaitingReadWakesOnReply) {
  SimConn c(dev);
  c.setReadDeadline(Clock::now() + 60s);
  auto reader = std::async(std::launch::async, [&] { return readLine(c); });
  ASSERT_TRUE(c.write("*OPC?\n"));
  EXPECT_EQ(reader.get(), "1\n");
}

TEST_F(SimConnTest, WithoutDeadlineAReadGivesUp) {
  SimConn c(dev);
  std::array<char, 8> buf{};
  auto n = c.read(buf);  // bounded by the 2 s default
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(ErrorKind::Timeout));
}

TEST_F(SimConnTest, CloseEndsReadsAndWritesButNotTheDevice) {
  auto c = std::make_shared<SimConn>(dev);
  ASSERT_TRUE(c->write("INST:NSEL 2\nVOLT 3.25\n"));
  c->setReadDeadline(Clock::now() + 60s);
  auto reader = std::async(std::launch::async, [&] {
    std::array<char, 8> buf{};
    return c->read(buf);
  });
  ASSERT_TRUE(c->close());
  auto n = reader.get();
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(ErrorKind::IO));
  EXPECT_FALSE(n.error().is(ErrorKind::Timeout));
  auto w = c->write("*OPC?\n");
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().is(ErrorKind::IO));
  EXPECT_TRUE(c->close());

  // A new connection meets the same device state.
  auto next = newSimConn(dev);
  ASSERT_TRUE(next->write("VOLT?\n"));
  std::array<char, 16> buf{};
  auto got = next->read(buf);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buf.data(), *got), "3.250\n");
}

TEST_F(SimConnTest, ResetInputDropsRepliesButKeepsAPartialLine) {
  SimConn c(dev);
  ASSERT_TRUE(c.write("*IDN?\n*OPC?\n*OP"));
  c.setReadDeadline(Clock::now() + 5s);
  std::array<char, 4> buf{};
  ASSERT_TRUE(c.read(buf));  // part of the identity is pending now
  c.ResetInput();
  EXPECT_TRUE(nothingToRead(c));
  ASSERT_TRUE(c.write("C?\n"));
  c.setReadDeadline(Clock::now() + 5s);
  EXPECT_EQ(readLine(c), "1\n");
}

TEST_F(SimConnTest, FullQueueDropsFurtherReplies) {
  SimConn c(dev);
  std::string many;
  for (int i = 0; i < 300; ++i) many += "DEMO:LOAD? 1\n";
  ASSERT_TRUE(c.write(many));
  c.setReadDeadline(Clock::now() + 5s);
  for (std::size_t i = 0; i < SimConn::kQueueCapacity; ++i) ASSERT_EQ(readLine(c), "10.000\n") << i;
  EXPECT_TRUE(nothingToRead(c));
  // Room again: replies are queued as before.
  ASSERT_TRUE(c.write("*OPC?\n"));
  c.setReadDeadline(Clock::now() + 5s);
  EXPECT_EQ(readLine(c), "1\n");
}

}  // namespace
}  // namespace korvel::sim::test
