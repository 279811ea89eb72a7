// MIME parts between files (see mime_part_file.h).
#include "shared/text/mime_part_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include "platform/write_all.h"
#include "shared/text/file_util.h"

namespace {

constexpr size_t kBase64LineRead = 250;
constexpr size_t kQuotedPrintableLineRead = 550;
constexpr size_t kCopyLineRead = 2100;
constexpr size_t kReadBlock = 65536;
constexpr size_t kWriteBlock = 65536;

// Lines from an input file through one buffer (TakeTextLine's rules, which are
// ReadFileLine's), knowing the file offset of each line's start, so that the
// input can be put back at a boundary line without a seek per line.
class LineWindow {
 public:
  LineWindow(int fd, size_t lineSize)
      : fd_(fd), lineSize_(lineSize), buffer_(std::make_unique_for_overwrite<char[]>(lineSize + 4 + kReadBlock)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    base_ = at < 0 ? 0 : at;
  }

  // The next line; false at the end of the input or on a read error (failed()).
  // ended tells whether a line end (or the end of input) closed the line, as
  // against a piece of a longer line.
  // The line views the window's buffer until the next call.
  bool Next(std::string_view& line, bool& ended) {
    if (!Fill()) return false;
    lineStart_ = base_ + static_cast<off_t>(used_);
    std::span<char> rest(buffer_.get() + used_, size_ - used_);
    const size_t before = rest.size();
    if (!TakeTextLineView(rest, line, lineSize_)) return false;
    used_ += before - rest.size();
    const char last = buffer_[used_ - 1];
    ended = last == '\r' || last == '\n' || (eof_ && used_ == size_);
    return true;
  }
  // Puts the input back at the start of the last line taken.
  bool Rewind() const { return ::lseek(fd_, lineStart_, SEEK_SET) == lineStart_; }
  bool failed() const { return failed_; }

 private:
  // Keeps a whole line and its line end in the buffer: what is left moves to
  // the front and a block is read behind it (into room never cleared first).
  bool Fill() {
    const size_t need = lineSize_ + 4;
    while (!eof_ && size_ - used_ < need) {
      std::memmove(buffer_.get(), buffer_.get() + used_, size_ - used_);
      base_ += static_cast<off_t>(used_);
      size_ -= used_;
      used_ = 0;
      ssize_t got;
      do got = ::read(fd_, buffer_.get() + size_, kReadBlock);
      while (got < 0 && errno == EINTR);
      if (got > 0) size_ += static_cast<size_t>(got);
      if (got < 0) failed_ = true;
      if (got <= 0) eof_ = true;
    }
    return !failed_ && used_ < size_;
  }

  int fd_;
  size_t lineSize_;
  std::unique_ptr<char[]> buffer_;  // a read block behind the most a line leaves
  size_t size_ = 0;
  size_t used_ = 0;
  off_t base_ = 0;
  off_t lineStart_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

// Output gathered into large writes: a line is decoded straight into the
// block's free room (Room), then counted in (Wrote).
class BlockWriter {
 public:
  explicit BlockWriter(int fd, size_t mostPerLine)
      : fd_(fd), block_(std::make_unique_for_overwrite<char[]>(kWriteBlock + mostPerLine)) {}
  char* Room() { return block_.get() + used_; }
  void Wrote(size_t n) { used_ += n; }
  void Put(std::string_view text) {
    std::memcpy(Room(), text.data(), text.size());
    used_ += text.size();
  }
  bool MaybeFlush() { return used_ < kWriteBlock || Flush(); }
  bool Flush() {
    const bool ok = WriteAll(fd_, std::string_view(block_.get(), used_));
    used_ = 0;
    return ok;
  }

 private:
  int fd_;
  std::unique_ptr<char[]> block_;
  size_t used_ = 0;
};

// Walks the part's lines to its boundary; take(line, ended) writes one line.
template <typename Take>
PartEnd ReadPart(int in, int out, std::string_view boundary, size_t lineRead, Take take) {
  LineWindow window(in, lineRead + 1);
  // A line's output never passes its length, a carried group and a line end.
  BlockWriter writer(out, lineRead + 8);
  std::string_view line;
  bool ended = true;
  bool lineStart = true;  // the previous piece ended a line
  PartEnd end = kPartAtEndOfInput;
  while (window.Next(line, ended)) {
    if (lineStart && IsBoundaryLine(line, boundary)) {
      if (!window.Rewind()) return kPartFailed;
      end = kPartAtBoundary;
      break;
    }
    take(line, ended, writer);
    lineStart = ended;
    if (!writer.MaybeFlush()) return kPartFailed;
  }
  if (window.failed()) return kPartFailed;
  take.Finish(writer);
  return writer.Flush() ? end : kPartFailed;
}

// The characters of a group cut by a line end wait here for the next line.
struct Base64Lines {
  char carry[4];
  size_t carried = 0;
  void operator()(std::string_view line, bool, BlockWriter& out) {
    if (carried > 0) {
      const size_t fill = std::min(4 - carried, line.size());
      std::memcpy(carry + carried, line.data(), fill);
      carried += fill;
      line.remove_prefix(fill);
      if (carried < 4) return;
      out.Wrote(Base64DecodeGroupsTo(std::string_view(carry, 4), out.Room(), false, nullptr));
      carried = 0;
    }
    size_t taken = 0;
    out.Wrote(Base64DecodeGroupsTo(line, out.Room(), false, &taken));
    carried = line.size() - taken;
    std::memcpy(carry, line.data() + taken, carried);
  }
  void Finish(BlockWriter& out) {
    out.Wrote(Base64DecodeGroupsTo(std::string_view(carry, carried), out.Room(), true, nullptr));
  }
};

struct QuotedPrintableLines {
  void operator()(std::string_view text, bool ended, BlockWriter& out) {
    if (text.substr(0, 2) == "..") text.remove_prefix(1);
    const bool soft = !text.empty() && text.back() == '=';
    if (soft) text.remove_suffix(1);
    out.Wrote(QuotedPrintableDecodeTo(text, out.Room()));
    if (ended && !soft) out.Put("\r\n");
  }
  void Finish(BlockWriter&) {}
};

struct CopiedLines {
  void operator()(std::string_view line, bool ended, BlockWriter& out) {
    out.Put(line);
    if (ended) out.Put("\r\n");
  }
  void Finish(BlockWriter&) {}
};

}  // namespace

bool QuotedPrintableEncodeToFile(std::string_view data, int fd) {
  return QuotedPrintableEncodePieces(data, true, [fd](std::string_view piece) { return WriteAll(fd, piece); });
}

bool Base64EncodeToFile(std::string_view data, int fd) {
  return Base64EncodePieces(data, [fd](std::string_view piece) { return WriteAll(fd, piece); });
}

PartEnd Base64DecodePartToFile(int in, int out, std::string_view boundary) {
  return ReadPart(in, out, boundary, kBase64LineRead, Base64Lines{});
}

PartEnd QuotedPrintableDecodePartToFile(int in, int out, std::string_view boundary) {
  return ReadPart(in, out, boundary, kQuotedPrintableLineRead, QuotedPrintableLines{});
}

PartEnd CopyPartToFile(int in, int out, std::string_view boundary) {
  return ReadPart(in, out, boundary, kCopyLineRead, CopiedLines{});
}

PartEnd PublishDecodedPart(int in, const std::string& finalPath, std::string_view boundary, TransferEncoding encoding,
                           FlushTicket* ticket) {
  FileDraft draft;
  if (!draft.Open(finalPath)) return kPartFailed;
  PartEnd end;
  switch (encoding) {
    case TransferEncoding::kBase64: end = Base64DecodePartToFile(in, draft.fd(), boundary); break;
    case TransferEncoding::kQuotedPrintable: end = QuotedPrintableDecodePartToFile(in, draft.fd(), boundary); break;
    default: end = CopyPartToFile(in, draft.fd(), boundary); break;
  }
  if (end == kPartFailed || !draft.LinkAs(finalPath)) return kPartFailed;
  if (ticket) *ticket = draft.ticket();
  return end;
}
