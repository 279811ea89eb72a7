// Chunked transfer coding (see http_chunked.h). Used by the HTTP server
// connection I/O and the HTTP client.
#include "shared/http/http_chunked.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "codec/hex.h"
#include "shared/http/http_headers.h"
#include "shared/frame/trace_log.h"

namespace {

// Longest chunk-size or trailer line accepted; a longer one is an attack or garbage.
constexpr size_t kMaxChunkLine = 4096;
// The trailer lines of a decoded body together, at most (a header block's bound).
constexpr size_t kMaxChunkTrailerBytes = 64 * 1024;

// Sentinel returns at the very top of size_t, beyond any digit count a real line can give.
constexpr size_t kNoSize = static_cast<size_t>(-1);
constexpr size_t kSizeTooLarge = static_cast<size_t>(-2);

// The hexadecimal size at the start of a chunk-size line, followed by the
// line's end, ";" (an extension) or a blank: the count of its digits, or
// kNoSize when there is no such size, kSizeTooLarge past 2^60.
size_t ChunkSizeOf(std::string_view line, uint64_t& size) {
  size = 0;
  size_t i = 0;
  for (; i < line.size() && HexDigitOrNone(line[i]) >= 0; ++i) {
    // Refusing once size reaches 2^56 keeps size * 16 + 15 below 2^64, so at most 15 significant
    // digits pass. The test is on the value, so leading zeros never trip it.
    if (size >> 56) return kSizeTooLarge;
    size = size * 16 + static_cast<unsigned>(HexDigitOrNone(line[i]));
  }
  // "1a;ext" yields size 26 and returns 2. Both "" and "1ag" are refused: no digits, or a
  // character after them that is not ';', a blank or a tab.
  if (i == 0 || (i < line.size() && line[i] != ';' && line[i] != ' ' && line[i] != '\t')) return kNoSize;
  return i;
}

// Where the size of a line ChunkSizeOf refused stops (for the trace).
size_t BadSizeCharacter(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && HexDigitOrNone(line[i]) >= 0) ++i;
  return i;
}

}  // namespace

ChunkWalker::State ChunkWalker::Walk(std::string_view data) {
  while (state_ == State::kIncomplete && !stalled_) {
    // A line that arrives in small pieces is searched for its end only once.
    const size_t lf = data.find('\n', std::max(pos_, searched_));
    // With no LF yet, the part line is only kept waiting. It is refused once more than
    // kMaxChunkLine bytes follow pos_.
    if (lf == std::string_view::npos) {
      if (data.size() - std::min(data.size(), pos_) > kMaxChunkLine) {
        error_ = "chunk line too long";
        return state_ = State::kMalformed;
      }
      // The next call starts its search here, since nothing before it holds the LF.
      searched_ = data.size();
      wanted_ = 1;
      return state_;
    }
    std::string_view line = data.substr(pos_, lf - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (last_) {  // trailer lines until the empty one
      if (line.empty()) {
        end_ = lf + 1;
        wanted_ = 0;
        return state_ = State::kComplete;
      }
      // Without trailers, stalled_ keeps the loop from running again, so every later Walk returns
      // kIncomplete.
      if (!trailers_) {
        WriteDebugLog("HttpChunkComplete", "Invalid character following last chunk");
        stalled_ = true;
        return state_;
      }
      pos_ = lf + 1;
      continue;
    }
    uint64_t size = 0;
    const size_t i = ChunkSizeOf(line, size);
    if (i == kSizeTooLarge) {
      error_ = "chunk size too large";
      return state_ = State::kMalformed;
    }
    if (i == kNoSize) {
      // Reads bytes relative to pos_ and gives 0 past the end. The message then shows the first
      // non-hex byte of the line and the two after it, as two-digit hex.
      const auto byte = [&](size_t k) { return pos_ + k < data.size() ? static_cast<unsigned char>(data[pos_ + k]) : 0u; };
      error_ = "Invalid character in chunked length field:  ";
      char hex[16];
      for (size_t k = 0; k < 3; ++k) {
        std::snprintf(hex, sizeof hex, k ? " %02X" : "%02X", byte(BadSizeCharacter(line) + k));
        error_ += hex;
      }
      return state_ = State::kMalformed;
    }
    if (size == 0) {
      last_ = true;
      pos_ = lf + 1;
      continue;
    }
    const size_t dataStart = lf + 1;
    // Keeps dataStart + size + 2 from overflowing size_t before dataEnd is computed.
    if (size > data.max_size() - dataStart - 2) {
      error_ = "chunk size too large";
      return state_ = State::kMalformed;
    }
    const size_t dataEnd = dataStart + static_cast<size_t>(size);
    if (data.size() < dataEnd + 1) {
      // The shortfall counts the data plus the first terminator byte. For size 5, dataStart 10 and
      // 12 bytes held, dataEnd is 15 and 4 more bytes are wanted.
      wanted_ = dataEnd + 1 - data.size();
      return state_;
    }
    size_t next;
    if (data[dataEnd] == '\n') {
      next = dataEnd + 1;
    } else if (data[dataEnd] == '\r') {
      if (data.size() < dataEnd + 2) {
        wanted_ = 1;
        return state_;
      }
      if (data[dataEnd + 1] != '\n') {
        error_ = "Invalid length in chunked HTTP response";
        return state_ = State::kMalformed;
      }
      next = dataEnd + 2;
    } else {
      error_ = "Invalid length in chunked HTTP response";
      return state_ = State::kMalformed;
    }
    // A chunk counts toward the decoded length only once its terminator has been checked.
    decoded_ += size;
    pos_ = next;
  }
  return state_;
}

size_t ChunkDecoder::Feed(std::string_view in, const std::function<bool(std::string_view)>& sink) {
  size_t used = 0;
  while (used < in.size() && state_ == State::kIncomplete) {
    if (step_ == Step::kData) {
      // Hands the sink no more than the current chunk still owes, so bytes of the next size line
      // never reach it.
      const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, in.size() - used));
      if (!sink(in.substr(used, take))) {
        error_ = "the body could not be kept";
        state_ = State::kRefused;
        break;
      }
      used += take;
      left_ -= take;
      decoded_ += take;
      if (left_ == 0) step_ = Step::kDataEnd;
      continue;
    }
    if (step_ == Step::kDataEnd) {
      // CR LF or a lone LF after the data.
      const char c = in[used++];
      // line_ remembers a CR seen at the end of an earlier piece, so a CR LF split across two
      // Feeds is still accepted.
      if (c == '\n' && (line_.empty() || line_ == "\r")) {
        line_.clear();
        step_ = Step::kSizeLine;
      } else if (c == '\r' && line_.empty()) {
        line_ = "\r";
      } else {
        error_ = "Invalid length in chunked HTTP response";
        state_ = State::kMalformed;
      }
      continue;
    }
    const size_t lf = in.find('\n', used);
    const size_t end = lf == std::string_view::npos ? in.size() : lf;
    // Counts the part already kept plus this piece, so a line arriving in many small pieces is
    // bounded as a whole.
    if (line_.size() + (end - used) > kMaxChunkLine) {
      error_ = "chunk line too long";
      state_ = State::kMalformed;
      break;
    }
    line_.append(in.substr(used, end - used));
    used = lf == std::string_view::npos ? in.size() : lf + 1;
    // A line without its LF stays in line_ for the next Feed, and all of this piece is reported as
    // used.
    if (lf == std::string_view::npos) break;
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A final empty trailer line sets kComplete, which ends the loop. used then stops just after
    // that line, leaving the following bytes to the caller.
    Line(line);
    line_.clear();
  }
  return used;
}

void ChunkDecoder::Line(std::string_view line) {
  if (step_ == Step::kTrailer) {
    // Adds 2 per line for its line end even when only an LF came. The empty line completes the
    // body before the cap is checked.
    trailerBytes_ += line.size() + 2;
    if (line.empty()) {
      state_ = State::kComplete;
    } else if (trailerBytes_ > kMaxChunkTrailerBytes) {
      error_ = "trailer lines too long";
      state_ = State::kMalformed;
    }
    return;
  }
  uint64_t size = 0;
  const size_t i = ChunkSizeOf(line, size);
  if (i == kSizeTooLarge || i == kNoSize) {
    error_ = i == kSizeTooLarge ? "chunk size too large" : "Invalid character in chunked length field";
    state_ = State::kMalformed;
    return;
  }
  left_ = size;
  // A zero-size chunk moves straight to the trailer lines, and left_ stays 0.
  step_ = size == 0 ? Step::kTrailer : Step::kData;
}

int HttpChunkComplete(std::string_view response, bool& error) {
  error = false;
  const size_t header = GetResponseHeaderLength(response);
  // A header block not yet complete reports 0 (more expected) with no error.
  if (header == 0) return 0;
  // A new walker scans the whole body on each call; no position carries over between responses.
  ChunkWalker walker(header);
  const ChunkWalker::State s = walker.Walk(response);
  if (s == ChunkWalker::State::kMalformed) {
    WriteDebugLog("HttpChunkComplete", walker.Error().c_str());
    error = true;
    return 1;
  }
  return s == ChunkWalker::State::kComplete ? 1 : 0;
}

bool StripChunkedBody(std::string& buffer, size_t bodyStart, std::string* error) {
  ChunkWalker walker(bodyStart);
  const ChunkWalker::State s = walker.Walk(buffer);
  if (s != ChunkWalker::State::kComplete) {
    if (error) *error = s == ChunkWalker::State::kMalformed ? walker.Error() : "";
    return false;
  }
  // Second pass over a body known to be well formed: copy the chunk data down.
  std::string body;
  body.reserve(static_cast<size_t>(walker.DecodedLength()));
  size_t pos = bodyStart;
  for (;;) {
    const size_t lf = buffer.find('\n', pos);
    // strtoull stops at ';' or the line end, and Walk has already checked each size line, so it
    // reads the same value Walk did.
    const uint64_t size = std::strtoull(buffer.c_str() + pos, nullptr, 16);
    if (size == 0) break;
    body.append(buffer, lf + 1, static_cast<size_t>(size));
    pos = lf + 1 + static_cast<size_t>(size);
    // Skips CR LF or a lone LF, the two terminators Walk accepted.
    pos += buffer[pos] == '\r' ? 2 : 1;
  }
  // Everything from bodyStart on is replaced, so trailers and any bytes after the body's end are
  // dropped with the framing.
  buffer.resize(bodyStart);
  buffer += body;
  return true;
}

int HttpChunkStrip(std::string& response, bool& error) {
  error = false;
  const size_t header = GetResponseHeaderLength(response);
  if (header == 0) return 0;
  std::string why;
  if (StripChunkedBody(response, header, &why)) return 1;
  // An incomplete body leaves why empty: the result is 0 with error still false.
  if (!why.empty()) {
    WriteDebugLog("HttpChunkStrip", why.c_str());
    error = true;
  }
  return 0;
}
