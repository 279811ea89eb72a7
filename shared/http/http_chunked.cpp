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

}  // namespace

ChunkWalker::State ChunkWalker::Walk(std::string_view data) {
  while (state_ == State::kIncomplete && !stalled_) {
    // A line that arrives in small pieces is searched for its end only once.
    const size_t lf = data.find('\n', std::max(pos_, searched_));
    if (lf == std::string_view::npos) {
      if (data.size() - std::min(data.size(), pos_) > kMaxChunkLine) {
        error_ = "chunk line too long";
        return state_ = State::kMalformed;
      }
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
      if (!trailers_) {
        WriteDebugLog("HttpChunkComplete", "Invalid character following last chunk");
        stalled_ = true;
        return state_;
      }
      pos_ = lf + 1;
      continue;
    }
    uint64_t size = 0;
    size_t i = 0;
    for (; i < line.size() && HexDigitOrNone(line[i]) >= 0; ++i) {
      if (size >> 56) {
        error_ = "chunk size too large";
        return state_ = State::kMalformed;
      }
      size = size * 16 + static_cast<unsigned>(HexDigitOrNone(line[i]));
    }
    if (i == 0 || (i < line.size() && line[i] != ';' && line[i] != ' ' && line[i] != '\t')) {
      const auto byte = [&](size_t k) { return pos_ + k < data.size() ? static_cast<unsigned char>(data[pos_ + k]) : 0u; };
      error_ = "Invalid character in chunked length field:  ";
      char hex[16];
      for (size_t k = 0; k < 3; ++k) {
        std::snprintf(hex, sizeof hex, k ? " %02X" : "%02X", byte(i + k));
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
    if (size > data.max_size() - dataStart - 2) {
      error_ = "chunk size too large";
      return state_ = State::kMalformed;
    }
    const size_t dataEnd = dataStart + static_cast<size_t>(size);
    if (data.size() < dataEnd + 1) {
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
    decoded_ += size;
    pos_ = next;
  }
  return state_;
}

int HttpChunkComplete(std::string_view response, bool& error) {
  error = false;
  const size_t header = GetResponseHeaderLength(response);
  if (header == 0) return 0;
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
    const uint64_t size = std::strtoull(buffer.c_str() + pos, nullptr, 16);
    if (size == 0) break;
    body.append(buffer, lf + 1, static_cast<size_t>(size));
    pos = lf + 1 + static_cast<size_t>(size);
    pos += buffer[pos] == '\r' ? 2 : 1;
  }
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
  if (!why.empty()) {
    WriteDebugLog("HttpChunkStrip", why.c_str());
    error = true;
  }
  return 0;
}
