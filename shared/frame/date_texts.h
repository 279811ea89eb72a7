// Date texts of mail headers, EXCEPT.LOG and the alert texts.
#pragma once

#include <string>

std::string FormatRFC822Date();
std::string FormatLongDate();
std::string FormatShortTime();
