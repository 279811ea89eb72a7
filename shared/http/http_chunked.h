// The chunked transfer coding of HTTP/1.1 bodies: finding where a chunked
// body ends (as it arrives) and removing its framing. Used by the request
// reader of the HTTP server connection I/O and by the HTTP client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Walks a chunked body as bytes arrive; each call goes on from the last whole
// chunk, so feeding a long body costs its length once.
class ChunkWalker {
 public:
  enum class State { kIncomplete, kComplete, kMalformed };
  // bodyStart: offset of the body (after the header block) in the data.
  // Without trailers a line after the last chunk other than the empty one
  // leaves the body incomplete for good (a reader ends at its time limit).
  explicit ChunkWalker(size_t bodyStart = 0, bool trailers = true) : pos_(bodyStart), trailers_(trailers) {}
  State Walk(std::string_view data);
  // Offset just after the body once complete (trailer lines and the final empty line included).
  size_t End() const { return end_; }
  // Bytes certainly still part of the body after the data seen (at least 1
  // while incomplete): lets a reader that cannot peek avoid reading past it.
  size_t Wanted() const { return wanted_; }
  uint64_t DecodedLength() const { return decoded_; }
  const std::string& Error() const { return error_; }

 private:
  size_t pos_;  // start of the next chunk-size line (or trailer line once last_)
  size_t searched_ = 0;  // the line at pos_ has no LF before this offset
  size_t end_ = 0;
  size_t wanted_ = 1;
  uint64_t decoded_ = 0;
  bool last_ = false;  // the zero-size chunk was seen; pos_ walks the trailer lines
  bool trailers_ = true;
  bool stalled_ = false;  // a trailer line where none is taken
  State state_ = State::kIncomplete;
  std::string error_;
};

// Decodes a chunked body as its bytes arrive, in pieces of any size, with
// ChunkWalker's rules: each piece of chunk data goes to the sink as it
// comes, and no more than one framing line is kept. Lets a server write a
// long chunked body to disk without holding it.
class ChunkDecoder {
 public:
  enum class State { kIncomplete, kComplete, kMalformed, kRefused };
  // Takes bytes of the body; returns how many belong to it (fewer than given
  // only once it is complete: the rest follow the body). A sink that returns
  // false stops the decoding for good (kRefused).
  size_t Feed(std::string_view in, const std::function<bool(std::string_view)>& sink);
  State state() const { return state_; }
  uint64_t DecodedLength() const { return decoded_; }
  const std::string& Error() const { return error_; }

 private:
  enum class Step { kSizeLine, kData, kDataEnd, kTrailer };
  // Takes one framing line (without its LF) once whole.
  void Line(std::string_view line);
  Step step_ = Step::kSizeLine;
  std::string line_;
  uint64_t left_ = 0;      // data bytes of the current chunk still to come
  uint64_t decoded_ = 0;
  size_t trailerBytes_ = 0;
  State state_ = State::kIncomplete;
  std::string error_;
};

// Replaces the chunked body that starts at bodyStart by its data (trailers
// dropped). False, with the buffer unchanged, unless the body is complete and
// well formed; error then tells why when it is malformed.
[[nodiscard]] bool StripChunkedBody(std::string& buffer, size_t bodyStart, std::string* error = nullptr);

// The response's chunked body (after its header block) is complete (1) or
// malformed (1 with error set); 0 while more is expected.
int HttpChunkComplete(std::string_view response, bool& error);
// Replaces the chunked body after the header block by its data; 1 when the
// last chunk was reached, 0 when the body was cut short or malformed (error
// set for malformed; the buffer is then left unchanged).
int HttpChunkStrip(std::string& response, bool& error);
