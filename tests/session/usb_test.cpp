// Finding a USB instrument's serial port through a fake sysfs tree.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/serial_ports.hpp"
#include "session/power_supply.hpp"
#include "session/usb_port.hpp"
#include "support/pty_pair.hpp"
#include "support/temp_dir.hpp"

namespace korvel::session {
namespace {

namespace fs = std::filesystem;
using korvel::test::PtyPair;
using korvel::test::TempDir;
using ::testing::HasSubstr;

// A sysfs-like tree: two CDC-ACM instruments, a USB-serial adapter, a real
// and a phantom on-board UART, and a virtual terminal.
struct FakeSysfs {
  // Must stay before roots, whose initialiser uses it.
  TempDir dir;
  SerialPortRoots roots{dir / "sys/class/tty", dir / "dev"};

  FakeSysfs() {
    const fs::path usb = dir / "sys/devices/pci0000:00/usb1";
    // Two instruments with the same ids and serial number except for case, one with line feeds
    // after the values as sysfs writes them and one without. The listing has to trim the values
    // but keep their case.
    usbDevice(usb / "1-2", "1AB1\n", "0e11\n", "DP8B123\n");
    usbDevice(usb / "1-3", "1ab1", "0E11", "dp8b123");
    // No serial file is written for the adapter; its serial number is listed as an empty string.
    usbDevice(usb / "1-4", "0403\n", "6001\n", std::nullopt);
    // The device link leads to a USB interface folder, while idVendor and idProduct lie in its
    // parent. For ttyUSB0 below they are two levels up, so the listing has to climb a varying
    // distance.
    tty("ttyACM0", usb / "1-2/1-2:1.0");
    tty("ttyACM1", usb / "1-3/1-3:1.0");
    tty("ttyUSB0", usb / "1-4/1-4:1.0/ttyUSB0");
    const fs::path uart = dir / "sys/devices/platform/serial8250";
    fs::create_directories(uart);
    // Both UARTs share one device folder and differ just in the type file: ttyS0 with 4 is listed,
    // ttyS1 with 0 is not.
    tty("ttyS0", uart, "4\n");
    tty("ttyS1", uart, "0\n");
    // Has no device link, which is what sets a virtual terminal apart from a port with hardware
    // behind it.
    fs::create_directories(roots.sysClassTty / "tty0");
    // Left empty: ports are listed from the class folder even when their device nodes do not
    // exist. Tests that open a port add its node with node().
    fs::create_directories(roots.dev);
  }

  void usbDevice(const fs::path& at, const char* vid, const char* pid,
                 std::optional<const char*> serial) {
    fs::create_directories(at);
    // TempDir::write is given names relative to its own folder, so the absolute path is converted
    // back first.
    dir.write(fs::relative(at / "idVendor", dir.path()).string(), vid);
    dir.write(fs::relative(at / "idProduct", dir.path()).string(), pid);
    if (serial) dir.write(fs::relative(at / "serial", dir.path()).string(), *serial);
  }
  void tty(const std::string& name, const fs::path& device,
           std::optional<const char*> type = std::nullopt) {
    fs::create_directories(device);
    fs::create_directories(roots.sysClassTty / name);
    // Mirrors sysfs, where the class entry is reached by name and its device link leads into the
    // device tree.
    fs::create_directory_symlink(device, roots.sysClassTty / name / "device");
    if (type)
      dir.write(fs::relative(roots.sysClassTty / name / "type", dir.path()).string(), *type);
  }
  // Makes the device node of name lead to target.
  void node(const std::string& name, const fs::path& target) const {
    // The target need not exist; a dangling link gives a port that is listed but cannot be opened.
    fs::create_symlink(target, roots.dev / name);
  }
  std::string path(const std::string& name) const { return (roots.dev / name).string(); }

  PortLister lister() const {
    // Copies roots so that the lister does not refer to this object, though the tree must still
    // exist when the lister is called.
    return [roots = roots] { return listSerialPorts(roots); };
  }
};

TEST(SerialPorts, ListsRealPortsWithTheirUsbIdentitySortedByName) {
  FakeSysfs sys;
  auto ports = listSerialPorts(sys.roots);
  ASSERT_TRUE(ports.has_value()) << ports.error().text();
  struct Expected {
    std::string name;
    bool isUSB;
    std::string vid, pid, serial;
  };
  // ttyS1 and tty0 are missing on purpose. The order is by name, so ttyS0 comes before ttyUSB0
  // although it is not a USB port.
  const std::vector<Expected> expected = {
      {sys.path("ttyACM0"), true, "1AB1", "0e11", "DP8B123"},
      {sys.path("ttyACM1"), true, "1ab1", "0E11", "dp8b123"},
      {sys.path("ttyS0"), false, "", "", ""},
      {sys.path("ttyUSB0"), true, "0403", "6001", ""},
  };
  // Stops the test on a wrong count, since the loop indexes ports by the expected size.
  ASSERT_EQ(ports->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& got = (*ports)[i];
    const auto& want = expected[i];
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.isUSB, want.isUSB) << want.name;
    EXPECT_EQ(got.vid, want.vid) << want.name;
    EXPECT_EQ(got.pid, want.pid) << want.name;
    EXPECT_EQ(got.serial, want.serial) << want.name;
  }
}

TEST(SerialPorts, UnreadableTtyClassIsAnError) {
  TempDir dir;
  // A missing class folder must be an error and not an empty list, or ConnectUSB would report that
  // no device matched.
  auto ports = listSerialPorts({dir / "no-sys", dir / "dev"});
  ASSERT_FALSE(ports.has_value());
  EXPECT_TRUE(ports.error().is(ErrorKind::NotFound));
  EXPECT_THAT(ports.error().text(), HasSubstr("no-sys"));
}

TEST(UsbPort, IdsLoseOneHexPrefixAndTheirCase) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Both leading prefixes go from "0x0X12", which leaves "12", and a bare "0x" becomes empty,
  // which as a filter matches everything.
  for (auto c : {Case{"0x1AB1", "1ab1"}, Case{"0X04CE", "04ce"}, Case{"0x0X12", "12"},
                 Case{"1AB1", "1ab1"}, Case{"", ""}, Case{"0x", ""}}) {
    EXPECT_EQ(normaliseUsbId(c.in), c.out) << c.in;
  }
}

TEST(UsbPort, FirstUsbPortPassingEveryFilterIsChosen) {
  // The order matters, as the first match wins. The ids of ttyACM0 are in upper case while the
  // filters below are in lower case, so ids must compare without regard to case.
  const std::vector<SerialPortInfo> ports = {
      {"/dev/ttyS0", false, "", "", ""},
      {"/dev/ttyACM0", true, "1AB1", "0E11", "DP8B123"},
      {"/dev/ttyACM1", true, "1ab1", "0e11", "dp8b123"},
      {"/dev/ttyUSB0", true, "0403", "6001", ""},
  };
  struct Case {
    const char* vid;
    const char* pid;
    const char* serial;
    const char* chosen;  // nullptr: none
  };
  // Empty filters accept any USB port but still pass over ttyS0. The serial number must match
  // exactly: "dp8b123" skips ttyACM0 because of its case, and the prefix "DP8B12" finds nothing.
  const Case cases[] = {
      {"", "", "", "/dev/ttyACM0"},
      {"1ab1", "", "", "/dev/ttyACM0"},
      {"1ab1", "0e11", "dp8b123", "/dev/ttyACM1"},
      {"1ab1", "0e11", "DP8B12", nullptr},
      {"0403", "", "", "/dev/ttyUSB0"},
      {"0403", "6001", "X", nullptr},
      {"", "6001", "", "/dev/ttyUSB0"},
      {"dead", "", "", nullptr},
  };
  for (const auto& c : cases) {
    const SerialPortInfo* found = findUsbPort(ports, c.vid, c.pid, c.serial);
    if (!c.chosen) {
      EXPECT_EQ(found, nullptr) << c.vid << "/" << c.pid << "/" << c.serial;
    } else {
      ASSERT_NE(found, nullptr) << c.vid << "/" << c.pid << "/" << c.serial;
      EXPECT_EQ(found->name, c.chosen);
    }
  }
}

TEST(ConnectUSB, NoMatchWithoutFallbackNamesTheNormalisedFilters) {
  FakeSysfs sys;
  PowerSupply ps(sys.lister());
  // The product id alone would match both instruments, so the failure shows that every given
  // filter has to hold. The message has the ids without prefix and in lower case, but the serial
  // number as it was typed.
  auto st = ps.ConnectUSB("0xDEAD", "0X0E11", "SN 1", "", 9600);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "no USB device found matching VID=dead PID=0e11 Serial=SN 1");
  EXPECT_EQ(ps.LastError()->text(), st.error().text());
  EXPECT_FALSE(ps.Connected());
}

TEST(ConnectUSB, EnumerationFailureWithoutFallbackWrapsTheCause) {
  TempDir dir;
  PowerSupply ps(
      [roots = SerialPortRoots{dir / "no-sys", dir / "dev"}] { return listSerialPorts(roots); });
  auto st = ps.ConnectUSB("1ab1", "", "", "", 9600);
  ASSERT_FALSE(st.has_value());
  ASSERT_TRUE(ps.LastError().has_value());
  // LastError keeps the plain enumeration error, while the returned one wraps it with a prefix, so
  // here the two texts differ. The wrapper must still answer to the cause's kind.
  const Error cause = *ps.LastError();
  EXPECT_EQ(st.error().text(), "USB enumeration failed: " + cause.text());
  ASSERT_NE(st.error().cause(), nullptr);
  EXPECT_EQ(st.error().cause()->text(), cause.text());
  EXPECT_TRUE(st.error().is(ErrorKind::NotFound));
}

TEST(ConnectUSB, MatchedPortThatCannotBeOpenedReportsTheOpenError) {
  FakeSysfs sys;
  // The port is found through sysfs, but its node leads nowhere, so the match succeeds and the
  // open fails. With no fallback given, that open error is what the caller gets.
  sys.node("ttyACM1", sys.dir / "gone");
  PowerSupply ps(sys.lister());
  auto st = ps.ConnectUSB("1ab1", "0e11", "dp8b123", "", 9600);
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().text(), HasSubstr(sys.path("ttyACM1")));
  EXPECT_EQ(ps.LastError()->text(), st.error().text());
  EXPECT_FALSE(ps.Connected());
}

// ---- connects that open a real pseudo-terminal ----

class ConnectUsbPty : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PtyPair::available()) GTEST_SKIP() << "socat is not installed";
    pair.emplace();
    // Kept open so that the port may be opened and closed repeatedly.
    inspect = ::open(pair->first().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // A fatal failure here skips the test body, so no test runs with a bad descriptor.
    ASSERT_GE(inspect, 0);
    // Leave the port in another mode, so the connect must set 8N1.
    PowerSupply prep;
    // 4800 baud with two stop bits differs from what the tests expect, so a connect that left the
    // mode alone would be noticed.
    ASSERT_TRUE(prep.ConnectCOM(pair->first(), 4800, 7, "2", "even"));
  }
  void TearDown() override {
    // inspect is still -1 when SetUp skipped the test or could not open the port.
    if (inspect >= 0) ::close(inspect);
  }

  void expect8N1(speed_t baud) const {
    termios2 t{};
    ASSERT_EQ(::ioctl(inspect, TCGETS2, &t), 0);
    EXPECT_EQ(t.c_ospeed, baud);
    // On a pty the size is CS8 and PARENB is clear in any case. The speed above and CSTOPB below
    // are what prove that the connect set the mode.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB), 0u);
  }

  FakeSysfs sys;
  std::optional<PtyPair> pair;
  int inspect = -1;
};

TEST_F(ConnectUsbPty, MatchingPortIsOpenedAt8N1) {
  // The fake node leads to the real pty, so a port found in the fake tree can actually be opened.
  sys.node("ttyACM0", pair->first());
  PowerSupply ps(sys.lister());
  auto st = ps.ConnectUSB("0x1AB1", "0E11", "DP8B123", "", 115200);
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_TRUE(ps.Connected());
  expect8N1(115200);
}

TEST_F(ConnectUsbPty, FallbackPortIsOpenedAt8N1WhenNothingMatchesOrEnumerationFails) {
  struct Case {
    const char* what;
    PortLister lister;
  };
  const Case cases[] = {
      {"no match", sys.lister()},
      {"enumeration fails",
       [] {
         // Enumeration fails by returning an error, the same way listSerialPorts does, and not by
         // throwing.
         return Result<std::vector<SerialPortInfo>>(
             std::unexpected(Error(ErrorKind::IO, "no sysfs")));
       }},
  };
  for (const auto& c : cases) {
    PowerSupply ps(c.lister);
    // The fallback is the pty's own path, not a node of the fake tree, so it works without any
    // listing.
    auto st = ps.ConnectUSB("0xDEAD", "", "", pair->first(), 9600);
    ASSERT_TRUE(st.has_value()) << c.what << ": " << st.error().text();
    EXPECT_TRUE(ps.Connected()) << c.what;
    expect8N1(9600);
    // A successful fallback leaves no error behind, even when the enumeration before it failed.
    EXPECT_FALSE(ps.LastError().has_value()) << c.what;
  }
}

}  // namespace
}  // namespace korvel::session
