// Connection display names and their configuration section names.
#pragma once

#include <string>

std::string ConnectionSectionName(const std::string& displayName);
std::string UnescapeSectionName(const std::string& text);
