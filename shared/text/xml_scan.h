// A small scanner for the XML the gateway reads: HTTP SMSC answers, PAP push
// answers, provisioning and accounting replies. It walks a NUL-terminated text
// tag by tag and reads attributes; it does not build a tree.
#pragma once

#include <cstddef>

constexpr size_t kXMLTagNameSize = 101;      // names up to 100 characters
constexpr size_t kXMLAttributeSize = 8193;   // attribute names and values up to 8192

// Finds the next tag from the cursor and copies its name (cut to
// min(100, nameSize - 1) characters). A closing tag keeps its "/"; a CDATA
// section is returned with the name "![CDATA[" and skipped on the next call;
// declarations and comments are skipped. Returns the position of the name (the
// cursor for the next call), or nullptr when no tag is left.
const char* XMLNextTag(const char* cursor, char* name, size_t nameSize);

// Reads the n-th attribute (from 1) of the tag whose name is at tag. Values
// in double or single quotes run to the matching quote, bare values to white
// space, ">", "/" or a quote; trailing white space is trimmed from both.
// 1 when the n-th attribute exists with a name, else 0 (name and value empty).
int XMLGetAttribute(const char* tag, int n, char* name, size_t nameSize, char* value, size_t valueSize);
