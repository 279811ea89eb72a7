// The independent WBXML peers of the compiler tests: libwbxml's wbxml2xml
// decodes a document back to XML, xmllint canonicalises XML so two documents
// compare by their elements, attributes and text, and Kannel's test_si,
// test_sl and test_ota compile the same XML as a second encoder.
#pragma once

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support/run_command.h"

namespace wbxml_peers {

inline std::string KannelTool(const std::string& name) { return "/usr/lib/kannel/test/" + name; }
inline void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(static_cast<const char*>(data), size);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The XML that wbxml2xml makes of the octets (language forced, e.g. "SI10");
// empty when it refuses them.
inline std::string Decode(const std::vector<uint8_t>& wbxml, const std::string& language, const std::string& folder) {
  WriteFile(folder + "in.wbxml", wbxml.data(), wbxml.size());
  std::remove((folder + "out.xml").c_str());
  int status = 0;
  RunCommand("wbxml2xml -m 0 -l " + language + " -o " + folder + "out.xml " + folder + "in.wbxml >/dev/null 2>&1",
             &status);
  return status == 0 ? ReadFile(folder + "out.xml") : std::string();
}

// The canonical form of an XML text with the document type and comments
// left out and white space reduced: runs become one blank, and blanks next to
// a tag go. Empty when xmllint refuses the text.
inline std::string Canonical(const std::string& xml, const std::string& folder) {
  static const std::regex doctype("<!DOCTYPE[^>]*>");
  WriteFile(folder + "c14n.xml", xml.data(), xml.size());
  const std::string stripped = std::regex_replace(ReadFile(folder + "c14n.xml"), doctype, "");
  WriteFile(folder + "c14n.xml", stripped.data(), stripped.size());
  int status = 0;
  std::string c14n = RunCommand("xmllint --nonet --c14n " + folder + "c14n.xml 2>/dev/null", &status);
  if (status != 0) return {};
  static const std::regex comment("<!--[\\s\\S]*?-->");
  static const std::regex space("\\s+");
  static const std::regex beforeTag(" <");
  static const std::regex afterTag("> ");
  c14n = std::regex_replace(c14n, comment, "");
  c14n = std::regex_replace(c14n, space, " ");
  c14n = std::regex_replace(c14n, beforeTag, "<");
  c14n = std::regex_replace(c14n, afterTag, ">");
  return c14n;
}

// The octets Kannel's tool (test_si, test_sl, test_ota) compiles the file
// to: the "data:" lines of its dump, sixteen hexadecimal pairs at most each.
inline std::vector<uint8_t> KannelCompile(const std::string& tool, const std::string& file) {
  const std::string log = RunCommand(KannelTool(tool) + " " + file + " 2>&1");
  std::vector<uint8_t> octets;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("data: ");
    if (at == std::string::npos) continue;
    std::istringstream pairs(line.substr(at + 6, 16 * 3));
    std::string pair;
    while (pairs >> pair) octets.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  }
  return octets;
}

}  // namespace wbxml_peers
