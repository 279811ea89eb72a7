// What the WBXML compiler tests share: a data folder with its own TARSK.INI
// for the provisioning compiler's keys, a call of any compiler into an area
// of a given size, octets written as a readable hexadecimal text, and tables
// of documents with the octets they compile to.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/wap/wbxml_compiler.h"
#include "outside/dorvane/dorvane.h"
#include "shared/settings/tarsk_settings.h"
#include "tests/test_support/temp_folder.h"

namespace wbxml_test {

class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(data_.path().empty());
    ::setenv("TARSK_DATA", data_.path().c_str(), 1);
    DorvaneResetForTests();
    SetIni("");
    ForgetTarskStartSettings();
    TarskStartSettingsForTests().omaProvisioningContentDisableLiterals = false;
  }
  void TearDown() override { ForgetTarskStartSettings(); }
  // The [TARSK] lines of TARSK.INI, replaced whole.
  void SetIni(const std::string& lines) {
    ++generation_;
    // The cache compares modification times; a new name per change is certain.
    const std::string path = data_ / ("TARSK" + std::to_string(generation_) + ".INI");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[TARSK]\r\n" << lines;
    SMSIniSetFilename(path.c_str());
  }

  test_support::TempFolder data_{"wbxml"};
  int generation_ = 0;
};

// The compiler's output into an area of capacity octets; empty for 0.
inline std::vector<uint8_t> CompileInto(WBXMLCompiler compiler, std::string_view xml, size_t capacity = 65536,
                                bool utf8 = false, int* codePage = nullptr) {
  std::vector<uint8_t> out(capacity);
  size_t length = 12345;
  const size_t result = compiler(xml, out, length, utf8, true, {}, codePage);
  EXPECT_EQ(result, length);
  EXPECT_LE(result, capacity);
  out.resize(result);
  return out;
}

// "02 05 6A ..." with text octets kept as characters in quotes, so a
// mismatch shows where it is: "03 'Hi' 00".
inline std::string Show(const std::vector<uint8_t>& octets) {
  std::string s;
  bool quoted = false;
  for (uint8_t o : octets) {
    const bool printable = o >= 0x20 && o < 0x7F && o != '\'';
    if (printable && !quoted) s += s.empty() ? "'" : " '";
    if (!printable && quoted) s += "'";
    if (!printable) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", o);
      if (!s.empty()) s += ' ';
      s += hex;
    } else {
      s += static_cast<char>(o);
    }
    quoted = printable;
  }
  if (quoted) s += "'";
  return s;
}

// The octets of a text of hexadecimal pairs and quoted characters, the form
// Show writes: "03 'Hi' 00".
inline std::vector<uint8_t> Octets(std::string_view text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
    } else if (text[i] == '\'') {
      const size_t close = text.find('\'', i + 1);
      for (size_t j = i + 1; j < close; ++j) out.push_back(static_cast<uint8_t>(text[j]));
      i = close + 1;
    } else {
      out.push_back(static_cast<uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// A table of documents with the octets each compiles to.
struct Case {
  const char* what;
  WBXMLCompiler compiler;
  std::string xml;
  std::string expected;  // as Show writes it
};

inline void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Show(CompileInto(c.compiler, c.xml)), Show(Octets(c.expected))) << c.what;
}

}  // namespace wbxml_test
