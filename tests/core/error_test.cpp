/*
 * Checks that an error keeps its kinds, its causes and its errno while callers add text around it,
 * and that Result hands back either a value or such an error.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace korvel {
namespace {

TEST(Error, WrappingKeepsKindReachableAndTextFull) {
  Error timeout(ErrorKind::Timeout, "timeout");
  Error outer = Error::prefixed("reading VOUT1?", timeout);
  // The Timeout kind lies below the outermost IO error, so is() has to look through the causes; a
  // kind that no link carries must stay false.
  Error outermost = Error::wrap(outer, "identify failed", ErrorKind::IO);

  EXPECT_EQ(outer.text(), "reading VOUT1?: timeout");
  EXPECT_TRUE(outermost.is(ErrorKind::Timeout));
  EXPECT_TRUE(outermost.is(ErrorKind::IO));
  EXPECT_FALSE(outermost.is(ErrorKind::NotConnected));
  ASSERT_NE(outermost.cause(), nullptr);
  EXPECT_EQ(outermost.cause()->cause()->text(), "timeout");
}

TEST(Error, SystemErrorMapsErrnoToKinds) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  for (auto c : {Case{ENOENT, ErrorKind::NotFound}, Case{EACCES, ErrorKind::Permission},
                 Case{ETIMEDOUT, ErrorKind::Timeout}, Case{ECONNREFUSED, ErrorKind::Other}}) {
    // ECONNREFUSED has no kind of its own here and falls to Other, yet rootSysCode() still returns
    // the raw errno.
    Error e = systemError("open /dev/ttyUSB9", c.code);
    EXPECT_EQ(e.kind(), c.kind) << e.text();
    EXPECT_EQ(e.rootSysCode(), c.code);
    EXPECT_TRUE(e.text().starts_with("open /dev/ttyUSB9: ")) << e.text();
  }
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    if (v % 2) return fail(ErrorKind::Invalid, "odd");
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().text(), "odd");
}

}  // namespace
}  // namespace korvel
