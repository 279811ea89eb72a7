// MIME parts between files: the centre's mail writers encode a part straight
// into the file they build, and its mail readers decode the part at the input
// position into a file of its own, stopping at the boundary line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "codec/transfer_encoding.h"
#include "platform/file_publish.h"

// Encoded and appended to the open file; false when not all of it was written.
// The quoted-printable form escapes a "." that starts a line.
[[nodiscard]] bool QuotedPrintableEncodeToFile(std::string_view data, int fd);
[[nodiscard]] bool Base64EncodeToFile(std::string_view data, int fd);

// The part readers take lines from the input's position (the line rules of
// ReadFileLine), write the part's content to out, and leave the input at the
// start of the boundary line that ends the part. A line longer than a read
// (250 characters of base64, 550 of quoted-printable, 2,100 copied) is taken
// in pieces and written on without a line break between them.
enum PartEnd : int {
  kPartAtBoundary = 0,
  kPartAtEndOfInput = 1,  // the input ended without a boundary line
  kPartFailed = -1,       // reading the input or writing the output failed
};
// Base64 lines: whole groups of four decoded, the rest carried to the next
// line; a short rest at the end is decoded as a last group.
[[nodiscard]] PartEnd Base64DecodePartToFile(int in, int out, std::string_view boundary);
// Quoted-printable lines: a line ending in "=" goes on without a line break;
// a line starting ".." loses one "." (the spool keeps SMTP's dot-stuffing).
[[nodiscard]] PartEnd QuotedPrintableDecodePartToFile(int in, int out, std::string_view boundary);
// Lines copied unchanged, each ended by CR LF.
[[nodiscard]] PartEnd CopyPartToFile(int in, int out, std::string_view boundary);

// The part decoded as its transfer encoding asks (kUnchanged copies) into a
// draft published whole as finalPath (never replacing a file); *ticket is the
// publication's flush ticket. Nothing is left under finalPath or as a draft
// when it fails or the process dies meanwhile.
[[nodiscard]] PartEnd PublishDecodedPart(int in, const std::string& finalPath, std::string_view boundary,
                                         TransferEncoding encoding, FlushTicket* ticket);
