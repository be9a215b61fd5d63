/*
 * Tries a form's connection settings and reports what answered, along one of three paths.
 * testConnection sends a demo form to demoTest, which asks a simulated device; a form equal to the
 * running connection asks the live link while it is up; anything else opens a session of its own
 * in askOwnTransport. The last two share one ending: an empty identification becomes errNoIDN, and
 * a non-empty one is matched against the profile candidates. Failures are written into the result.
 */
#include "settings/connection_test.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "base/text.hpp"
#include "core/connection_service.hpp"
#include "core/profile_chooser.hpp"
#include "profile/profile_detect.hpp"
#include "profile/profile_files.hpp"
#include "profile/reply_decode.hpp"
#include "sim/sim_device.hpp"

namespace korvel {
namespace {

constexpr std::string_view kIdnQuery = "*IDN?";

// An unanswered query gives an empty string, which askOwnTransport takes as a reason to ask again.
std::string replyOf(std::string_view raw) {
  return answered(raw) ? std::string(text::trim(raw)) : std::string();
}

ConnectionTest demoTest(const ConnectionTrial& t) {
  ConnectionTest result;
  result.Resource = t.demoResource;
  const std::string setting =
      isAutoProfile(t.form.SCPIConfigFile) ? std::string(kDemoProfile) : t.form.SCPIConfigFile;
  std::shared_ptr<const SCPIConfig> profile;
  // The instrument's profile fits only if the running mode is the demo too and both settings have
  // the same text; otherwise it may belong to another setting, so the form's own is loaded.
  if (t.running.Demo && t.running.SCPIConfigFile == t.form.SCPIConfigFile) {
    profile = t.instrument.profile();
  } else {
    // Loaded, not resolved: a test creates no profile file.
    auto loaded = loadProfile(setting);
    if (!loaded) {
      result.Error = loaded.error().text();
      return result;
    }
    profile = std::make_shared<const SCPIConfig>(std::move(*loaded));
  }
  sim::SimDevice device([profile] { return profile; }, [n = t.form.Channels] { return n; });
  result.IDN = replyOf(device.handle(kIdnQuery));
  result.OK = true;
  result.ProfileName = profile->DisplayName();
  result.ProfileFile = setting;
  return result;
}

// Opens the form's connection on a transport of its own and asks *IDN? up to
// three times while the link stays up.
Result<std::string> askOwnTransport(const ConnectionTrial& t) {
  session::PowerSupply supply(t.listPorts);
  supply.SetReadTimeout(kTestTimeoutMs);
  const Config& f = t.form;
  Status opened = ok();
  if (f.Interface == "COM")
    opened = supply.ConnectCOM(f.COM.Port, f.COM.BaudRate, f.COM.DataBits, f.COM.StopBits.String(),
                               f.COM.Parity);
  else if (f.Interface == "USB")
    opened = supply.ConnectUSB(f.USB.VID, f.USB.PID, f.USB.Serial, f.USB.Port, f.USB.BaudRate);
  else
    opened = supply.ConnectEthernet(f.Ethernet.IP, f.Ethernet.Port);
  if (!opened) return fail(opened.error());
  std::string reply;
  // An empty reply after the last try still returns as success; testConnection turns it into
  // errNoIDN.
  for (int attempt = 0; attempt < 3 && reply.empty() && supply.Connected(); ++attempt)
    reply = replyOf(supply.Query(kIdnQuery));
  supply.Close();
  return reply;
}

// The first match in list order wins. Without a match the profile fields stay unset, yet the test
// remains OK.
void matchProfile(ConnectionTest& result) {
  for (const SCPIConfig& candidate : profileCandidates().profiles) {
    if (!candidate.MatchesIDN(result.IDN)) continue;
    result.ProfileName = candidate.DisplayName();
    result.ProfileFile = std::filesystem::path(candidate.Source).filename().string();
    return;
  }
}

}  // namespace

std::string formResource(const Config& form) {
  if (form.Interface == "COM") return form.COM.Port;
  // Any interface other than COM and USB is shown as Ethernet, the same fallback askOwnTransport
  // uses to connect.
  if (form.Interface == "USB")
    return fmt::format("USB {}:{} {}", form.USB.VID, form.USB.PID, form.USB.Port);
  const std::string& host = form.Ethernet.IP;
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, form.Ethernet.Port);
  return fmt::format("{}:{}", host, form.Ethernet.Port);
}

ConnectionTest testConnection(const ConnectionTrial& t) {
  if (t.form.Demo) return demoTest(t);

  ConnectionTest result;
  const bool sameLink = !t.running.Demo && !connectionDiffers(t.form, t.running);
  // Equal settings are not enough: with the link down the form still gets its own transport. The
  // live link is asked once; the three tries and kTestTimeoutMs belong to askOwnTransport.
  if (sameLink && t.instrument.connected()) {
    result.Resource = t.liveResource;
    result.IDN = replyOf(t.instrument.supply().Query(kIdnQuery));
  } else {
    result.Resource = formResource(t.form);
    auto reply = askOwnTransport(t);
    if (!reply) {
      result.Error = reply.error().text();
      result.ErrorCode = classifyError(&reply.error());
      return result;
    }
    result.IDN = std::move(*reply);
  }
  if (result.IDN.empty()) {
    result.Error = errNoIDN.text();
    result.ErrorCode = classifyError(&errNoIDN);
    return result;
  }
  result.OK = true;
  matchProfile(result);
  return result;
}

}  // namespace korvel
