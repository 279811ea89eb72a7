// Reads SSL.INI for Halvec (layout described in halvec_settings.h). Used by
// the session and certificate sources of Halvec.
#include "outside/halvec/halvec_settings.h"

#include <cctype>

#include "outside/dorvane/dorvane.h"

namespace halvec {

std::string IniPath() { return GetProgramDataDirectory() + kIniFileName; }

std::string DataPath(const std::string& name) {
  if (name.empty() || name[0] == '/') return name;
  return GetProgramDataDirectory() + name;
}

Settings ReadSettings() {
  const std::string ini = IniPath();
  Settings s;
  s.certificateFile = DataPath(IniGetString(ini.c_str(), kIniSection, "CertificateFile", kDefaultCertificateFile));
  s.privateKeyFile = DataPath(IniGetString(ini.c_str(), kIniSection, "PrivateKeyFile", kDefaultPrivateKeyFile));
  s.signedCertificateFile = DataPath(kSignedCertificateFile);
  s.caFile = DataPath(IniGetString(ini.c_str(), kIniSection, "CAFile", ""));
  const std::string verify = IniGetString(ini.c_str(), kIniSection, "VerifyPeer", "Yes");
  // Only a clear no turns the check off; anything else keeps it.
  std::string v;
  for (char ch : verify) v += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  s.verifyPeer = !(v.starts_with("n") || v == "0" || v == "false" || v == "off");
  return s;
}

}  // namespace halvec
