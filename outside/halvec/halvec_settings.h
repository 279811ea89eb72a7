// Halvec's settings and files: where the server certificate, its key and the
// extra trusted authorities are found. Used by the session and certificate
// sources of Halvec only.
//
// SSL.INI in the program data folder, section [SSL]. The configuration
// program keeps its certificate-dialog fields there (Host, Country, State,
// City, Company, Department, EMail, Password); Halvec adds and reads:
//   CertificateFile  server certificate, PEM (default "SSL.CRT")
//   PrivateKeyFile   its private key, PEM, unencrypted, mode 0600 (default "SSL.KEY")
//   CAFile           PEM bundle of extra authorities trusted when this side is
//                    the client, added to the system store (default none)
//   VerifyPeer       "No" turns off the check of the server's certificate on
//                    client sessions (default "Yes")
// Relative names are taken from the program data folder. A certificate that
// an authority signed, saved by the operator as "SSL.CA" (with its chain),
// replaces CertificateFile as long as it belongs to the private key.
// sslGenerateCertificate also writes the sign request "SSL.CSR".
#pragma once

#include <string>

namespace halvec {

inline constexpr const char* kIniFileName = "SSL.INI";
inline constexpr const char* kIniSection = "SSL";
inline constexpr const char* kDefaultCertificateFile = "SSL.CRT";
inline constexpr const char* kDefaultPrivateKeyFile = "SSL.KEY";
inline constexpr const char* kSignedCertificateFile = "SSL.CA";
inline constexpr const char* kSignRequestFile = "SSL.CSR";

struct Settings {
  std::string certificateFile;  // full paths
  std::string privateKeyFile;
  std::string signedCertificateFile;
  std::string caFile;           // empty: none
  bool verifyPeer = true;
};

std::string IniPath();
// A name from SSL.INI made into a full path (relative to the program data folder).
std::string DataPath(const std::string& name);
Settings ReadSettings();

}  // namespace halvec
