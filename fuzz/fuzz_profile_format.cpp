// The formatting and reply-decoding functions take any template, channel
// name, channel number, value and reply without a crash or undefined
// behaviour.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "profile/reply_decode.hpp"
#include "profile/scpi_config.hpp"

// Every call here has its result dropped: only a crash or a sanitizer report can fail the run.
// Once the input is used up, the provider hands out empty strings and lowest values, so short
// inputs still reach all the calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  korvel::SCPIConfig c;
  c.Device.ChannelNames = {in.ConsumeRandomLengthString(32), in.ConsumeRandomLengthString(32)};
  c.Device.ChannelMode = in.ConsumeRandomLengthString(16);
  c.Device.BoolTrue = {in.ConsumeRandomLengthString(16)};
  c.SelectChannel = in.ConsumeRandomLengthString(64);
  const std::string tmpl = in.ConsumeRandomLengthString(256);
  const std::string format = in.ConsumeRandomLengthString(16);
  // Only two channel names are set above, so -3 to 5 covers negative numbers, zero and numbers
  // past the list.
  const int ch = in.ConsumeIntegralInRange(-3, 5);
  const int decimals = in.ConsumeIntegral<int>();
  const double value = in.ConsumeFloatingPoint<double>();
  korvel::RegulationDef rm;
  if (in.ConsumeBool()) rm.CCBit = in.ConsumeIntegral<int>();
  if (in.ConsumeBool()) rm.CVBit = in.ConsumeIntegral<int>();
  // Stored under the same ch that Mode gets below, so a present entry belongs to the channel being
  // looked up.
  if (in.ConsumeBool()) rm.ChannelCCBits[ch] = in.ConsumeIntegral<int>();
  // Must stay the last read, since it takes all that is left.
  const std::string reply = in.ConsumeRemainingBytesAsString();

  (void)c.FormatCommand(tmpl, ch, decimals, value);
  (void)c.FormatChannelCmd(tmpl, ch);
  (void)c.FormatSelectChannel(ch);
  (void)c.FormatToggleCmd(ch, value > 0);
  (void)c.NeedsSelect({tmpl});
  (void)c.StatusFormat(format);
  (void)c.NormalizeBool(reply);
  (void)rm.Mode(reply, ch, format);
  // decimals doubles as the bit number, so negative and huge bit positions are tried too.
  if (auto v = korvel::parseRegister(reply, format)) (void)korvel::registerBit(*v, decimals);
  return 0;
}
