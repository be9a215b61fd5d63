#pragma once
// A port on 127.0.0.1 that nobody listens on: bound once by the kernel's
// choice and released again, so a connect to it is refused.
namespace korvel::test {

int closedPort();

}  // namespace korvel::test
