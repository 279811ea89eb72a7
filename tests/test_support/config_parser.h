// A profile (.INI) as Python's configparser reads it, for the tests of
// files the route workers and other readers take: the service-provider
// queue entries of the hand-off and of the delivery engine.
#pragma once

#include <string>

#include "tests/test_support/run_command.h"

// "section.key=value" lines in file order.
inline std::string ConfigParser(const std::string& path) {
  return RunCommand(
      "python3 -c 'import configparser,sys; c=configparser.ConfigParser(strict=False, interpolation=None); "
      "c.optionxform=str; c.read(sys.argv[1]); "
      "print(\"\\n\".join(s+\".\"+k+\"=\"+c[s][k] for s in c.sections() for k in c[s]))' '" +
      path + "'");
}
