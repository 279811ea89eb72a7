// The byte stream's reads and writes (see stream.h): the bytes a line read
// took past its end are handed out first; the rest is the transport's.
#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace net {
namespace {

// A line read takes what is there in pieces of this size.
constexpr size_t kLinePiece = 4096;

}  // namespace

size_t Stream::TakeAhead(std::span<char> into) {
  const size_t n = std::min(into.size(), ahead_.size() - aheadStart_);
  std::memcpy(into.data(), ahead_.data() + aheadStart_, n);
  aheadStart_ += n;
  if (aheadStart_ == ahead_.size()) {
    ahead_.clear();
    aheadStart_ = 0;
  }
  return n;
}

IoResult Stream::ReadSome(std::span<char> into, const IoLimits& limits) {
  IoResult result;
  if (into.empty()) return result;
  if (aheadStart_ < ahead_.size()) {
    result.done = TakeAhead(into);
    return result;
  }
  return Receive(into, limits);
}

IoResult Stream::ReadExact(std::span<char> into, const IoLimits& limits) {
  return Repeat(into.size(), [&](size_t done) { return ReadSome(into.subspan(done), limits); });
}

IoResult Stream::ReadExact(std::span<uint8_t> into, const IoLimits& limits) {
  return ReadExact(std::span<char>(reinterpret_cast<char*>(into.data()), into.size()), limits);
}

IoResult Stream::ReadLine(std::string& line, size_t maxLength, const IoLimits& limits) {
  line.clear();
  IoResult result;
  size_t searched = aheadStart_;
  for (;;) {
    const size_t end = ahead_.find('\n', searched);
    if (end != std::string::npos) {
      size_t length = end - aheadStart_;
      if (length > 0 && ahead_[end - 1] == '\r') --length;
      if (length > maxLength) break;
      line.assign(ahead_, aheadStart_, length);
      result.done = end + 1 - aheadStart_;
      aheadStart_ = end + 1;
      if (aheadStart_ == ahead_.size()) {
        ahead_.clear();
        aheadStart_ = 0;
      }
      return result;
    }
    // Without its end the line already holds this much (a CR may still end it).
    const size_t held = ahead_.size() - aheadStart_;
    if (held > maxLength && held - maxLength > 1) break;
    searched = ahead_.size();
    if (aheadStart_ > 0) {
      ahead_.erase(0, aheadStart_);
      searched -= aheadStart_;
      aheadStart_ = 0;
    }
    const size_t before = ahead_.size();
    ahead_.resize(before + kLinePiece);
    const IoResult piece = Receive(std::span<char>(ahead_).subspan(before), limits);
    ahead_.resize(before + piece.done);
    if (!piece.ok()) {
      line = ahead_;
      result.done = ahead_.size();
      result.status = piece.status;
      result.error = piece.error;
      ahead_.clear();
      return result;
    }
  }
  // Too long: the stream is somewhere inside the line, of no use for more lines.
  line.assign(ahead_, aheadStart_, std::min(maxLength, ahead_.size() - aheadStart_));
  result.done = ahead_.size() - aheadStart_;
  result.status = Status::kFailed;
  result.error = EMSGSIZE;
  ahead_.clear();
  aheadStart_ = 0;
  return result;
}

IoResult Stream::WriteSome(std::string_view data, const IoLimits& limits) {
  if (data.empty()) return IoResult{};
  return Send(data, limits);
}

IoResult Stream::WriteAll(std::string_view data, const IoLimits& limits) {
  return Repeat(data.size(), [&](size_t done) { return Send(data.substr(done), limits); });
}

IoResult Stream::WriteAll(std::span<const uint8_t> data, const IoLimits& limits) {
  return WriteAll(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), limits);
}

Status Stream::WaitReadable(Deadline deadline, StopFlag stop) const {
  if (stop && stop->load() != 0) return Status::kStopped;
  if (HasBuffered()) return Status::kOk;
  return net::WaitReadable(fd_, deadline, stop);
}

IoResult SocketStream::Receive(std::span<char> into, const IoLimits& limits) {
  return net::ReadSome(Socket(), into, limits);
}

IoResult SocketStream::Send(std::string_view data, const IoLimits& limits) {
  return net::WriteSome(Socket(), data, limits);
}

}  // namespace net
