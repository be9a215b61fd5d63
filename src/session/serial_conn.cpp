/*
 * Maps a zero-byte port read to ErrorKind::Timeout, which PowerSupply handles without dropping the
 * connection.
 */
#include "session/serial_conn.hpp"

namespace korvel::session {

Result<std::size_t> SerialConn::read(std::span<char> buf) {
  auto n = port_->read(buf);
  if (n && *n == 0) return fail(ErrorKind::Timeout, "serial read: timeout");
  return n;
}

}  // namespace korvel::session
