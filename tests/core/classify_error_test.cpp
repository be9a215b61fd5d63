/*
 * Provokes or builds connection errors and checks the short code that classifyError gives for
 * them. The first test gathers pairs of Error and expected code in a table, from real failures of
 * one PowerSupply and from hand-made Error values, and compares them at the end. The second holds
 * a pseudo-terminal exclusively, connects to it as a serial port in a child process and gets the
 * verdict back as the exit code.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/app.hpp"
#include "session/errors.hpp"
#include "session/power_supply.hpp"
#include "support/child_process.hpp"
#include "support/closed_port.hpp"
#include "support/instrument_double.hpp"

namespace korvel {
namespace {

// An unexpected success marks the test as failed but lets it go on; the substitute error then
// keeps st.error() from being called on a success value.
Error failureOf(const Status& st) {
  EXPECT_FALSE(st.has_value());
  return st ? Error("unexpected success") : st.error();
}

TEST(ClassifyErrorTest, RealFailuresOfThisPlatform) {
  session::PowerSupply supply;
  struct Case {
    std::string what;
    Error err;
    std::string code;
  };
  std::vector<Case> cases;
  cases.push_back({"closed port",
                   failureOf(supply.ConnectEthernet("127.0.0.1", test::closedPort())), "refused"});
  cases.push_back({"unknown host",
                   failureOf(supply.ConnectEthernet("no-such-instrument.invalid", 5025)),
                   "unreachable"});
  cases.push_back({"missing port",
                   failureOf(supply.ConnectCOM("/dev/ttyDOESNOTEXIST", 9600, 8, "1", "none")),
                   "port_missing"});
  // Has to come before the connect to the silent double: the same supply is used throughout, and
  // up to here its connects were meant to fail.
  auto notConnected = supply.QueryE("*IDN?");
  ASSERT_FALSE(notConnected);
  cases.push_back({"query without connection", notConnected.error(), "not_connected"});

  test::InstrumentDouble silent;  // accepts, never answers
  ASSERT_TRUE(supply.ConnectEthernet(silent.host(), silent.port()));
  supply.SetReadTimeout(50);
  auto timedOut = supply.QueryE("*IDN?");
  ASSERT_FALSE(timedOut);
  cases.push_back({"no reply", timedOut.error(), "timeout"});
  cases.push_back({"wrapped time-out", Error::prefixed("measure", timedOut.error()), "timeout"});
  cases.push_back({"no *IDN?", errNoIDN, "no_idn"});
  cases.push_back({"wrapped no *IDN?", Error::prefixed("connect", errNoIDN), "no_idn"});
  cases.push_back({"other", Error("no answer in 3 consecutive cycles"), "io"});
  // The same conditions as another platform's layer reports them: by kind
  // and system code, whatever the words.
  cases.push_back(
      {"host", Error(ErrorKind::Unreachable, "dial tcp: lookup x: no such host"), "unreachable"});
  cases.push_back(
      {"denied", Error(ErrorKind::Permission, "open COM4: Access is denied."), "port_busy"});
  // The system code decides here: kind IO gives port_busy with EBUSY and, further down, refused
  // with ECONNREFUSED.
  cases.push_back({"busy", Error(ErrorKind::IO, "open COM4: in use", EBUSY), "port_busy"});
  cases.push_back({"usb", Error(ErrorKind::NotFound, "no USB device 1AB1:0E11"), "port_missing"});
  cases.push_back({"connect time-out",
                   Error(ErrorKind::Timeout, "dial tcp 10.0.0.9:5025: i/o timeout", ETIMEDOUT),
                   "unreachable"});
  cases.push_back({"refused, wrapped",
                   Error::prefixed("connect", Error(ErrorKind::IO, "x", ECONNREFUSED)), "refused"});
  // Words alone decide nothing.
  cases.push_back({"text only", Error("connection refused: no such host"), "io"});

  for (const Case& c : cases)
    EXPECT_EQ(classifyError(&c.err), c.code) << c.what << ": " << c.err.text();
  EXPECT_EQ(classifyError(nullptr), "");
}

// A serial port that another program holds exclusively. Root may open such
// a port anyway, so the attempt runs as an unprivileged user.
TEST(ClassifyErrorTest, PortHeldExclusivelyIsBusy) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // ptsname returns a static buffer, so the name is copied. The mode set next keeps file
  // permissions from being the reason the child cannot open the port.
  const std::string slave = ::ptsname(master);
  ::chmod(slave.c_str(), 0666);
  int holder = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);

  // Exit codes: 0 for port_busy, 1 for another code, 2 if the port opened after all, 3 if the user
  // could not be changed. The switch happens in a child so that the test process keeps its own
  // user.
  const int code = test::runInChild([&] {
    // The group goes first: after setuid the process no longer has the right to change it.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
    session::PowerSupply supply;
    auto st = supply.ConnectCOM(slave, 9600, 8, "1", "none");
    if (st) return 2;
    return classifyError(&st.error()) == "port_busy" ? 0 : 1;
  });
  ::close(holder);
  ::close(master);
  if (code == 3) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace korvel
