// One poll of a modem's message storages: each listed message goes to the
// inbound sink and is deleted from the modem only once the sink took it, so
// that a message the gateway could not store is read again at the next poll.
#include "gateway/links/modem_receive.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

#include "gateway/links/modem_pdu_decode.h"
#include "gateway/routing/inbound_sink.h"
#include "shared/frame/section_names.h"
#include "shared/frame/trace_log.h"
#include "shared/text/text_util.h"

namespace {

constexpr const char* kTag = "ModemReceiveMessages";
// Deletion replies are read into their own string up to this size, so the listing in buffer_ is
// untouched.
constexpr size_t kDeleteReplySize = 8192;

bool Holds(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// Index just past the line end at or after from, accepting "\r\n", "\r" or "\n"; the text's end
// when none follows.
size_t AfterHeaderLine(std::string_view text, size_t from) {
  size_t p = text.find_first_of("\r\n", from);
  if (p == std::string_view::npos) return text.size();
  if (text[p] == '\r') ++p;
  if (p < text.size() && text[p] == '\n') ++p;
  return p;
}

// A text-mode entry: the sender is the field after the status.
std::string TextSender(std::string_view header) {
  // Counts two unquoted commas from the index field: `3,"REC READ","+123",,"..."` gives "+123";
  // commas inside quotes are ignored.
  size_t p = 0;
  bool quoted = false;
  int commas = 0;
  while (p < header.size() && commas < 2) {
    if (header[p] == '"') quoted = !quoted;
    if (header[p] == ',' && !quoted) ++commas;
    ++p;
  }
  if (commas < 2) return {};
  size_t end = p;
  quoted = false;
  while (end < header.size() && (quoted || header[end] != ',')) {
    if (header[end] == '"') quoted = !quoted;
    ++end;
  }
  std::string_view field = header.substr(p, end - p);
  if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
  return std::string(field.substr(0, 512));
}

std::string TextBody(std::string_view listing, size_t from) {
  size_t end = listing.size();
  // The body ends at the first OK, ERROR or next +CMGL: that follows a line break; it is cut to
  // 1023 characters and trailing blanks are trimmed.
  for (std::string_view stop : {"\rOK", "\nOK", "\r+CMGL:", "\n+CMGL:", "\rERROR", "\nERROR"}) {
    end = std::min(end, listing.find(stop, from));
  }
  std::string text(listing.substr(from, std::min<size_t>(end - from, 1023)));
  TrimTrailingBlanks(text);
  return text;
}

// The entry whose body starts at from ends before the end of the listing:
// a PDU line with its line end, a text followed by the next entry or the
// final result.
bool EntryEnded(std::string_view listing, size_t from) {
  if (from >= listing.size()) return false;
  if (listing.find_first_of("\r\n", from) == std::string_view::npos) return false;
  for (std::string_view next : {"\rOK", "\nOK", "\r+CMGL:", "\n+CMGL:", "\rERROR", "\nERROR"}) {
    if (listing.find(next, from) != std::string_view::npos) return true;
  }
  return false;
}

// One poll over the storages. buffer_ belongs to the caller and is reused for each reply; result_
// starts at 1 and drops to 0 on ERROR replies.
class Poll {
 public:
  Poll(ModemPort& port, const ModemReader& reader, std::string& buffer, size_t size, bool textMode)
      : port_(port), reader_(reader), buffer_(buffer), size_(size), textMode_(textMode) {}

  int Run() {
    const std::string section = ConnectionSectionName(reader_.linkName);
    // With Direct reception a reply without a listing or OK is not logged or counted as an error.
    direct_ = TextEqualsNoCase(modem_section::ReceiveTo(section), "Direct");
    const bool processRead = modem_section::ProcessReadMessages(section);
    const bool oldPolling = modem_section::OldPollingLogic(section);
    std::vector<const char*> storages;
    const ModemSet* set = reader_.set;
    // The set's flags choose the storages only when SM or ME is set; BR is listed only alongside
    // them.
    if (set != nullptr && (set->storageSM || set->storageME)) {
      if (set->storageBR) storages.push_back("BR");
      if (set->storageSM) storages.push_back("SM");
      if (set->storageME) storages.push_back("ME");
    } else {
      storages = {"SM", "ME"};
    }
    for (const char* storage : storages) {
      if (reader_.Stopping()) break;
      if (!Send(std::string("AT+CPMS=\"") + storage + "\"\r")) return result_;
      ReadModemReply(port_, buffer_, size_, nullptr, nullptr, 60, reader_, false);
      // Unless old polling is set, a storage that answers "+CPMS: 0," holds no messages and is not
      // listed.
      if (HasOKResponse(buffer_) && !oldPolling) {
        const size_t cpms = buffer_.find("+CPMS:");
        if (cpms != std::string::npos) {
          size_t p = cpms + 6;
          while (p < buffer_.size() && buffer_[p] == ' ') ++p;
          if (buffer_.compare(p, 2, "0,") == 0) continue;  // nothing stored there
        }
      }
      // Pass 0 lists unread messages; pass 1, only when read messages are processed, lists read
      // ones.
      for (int pass = 0; pass < (processRead ? 2 : 1); ++pass) {
        if (!ListPass(storage, pass)) return 0;
      }
    }
    return result_;
  }

 private:
  bool Send(const std::string& command) { return SendModemCommand(port_, command, reader_.stop) == 1; }

  // False when a command could not be sent.
  bool ListPass(const char* storage, int pass) {
    // Text mode names the status; PDU mode uses the numbers 0 and 1.
    const char* command = textMode_ ? (pass == 0 ? "AT+CMGL=\"REC UNREAD\"\r" : "AT+CMGL=\"REC READ\"\r")
                                    : (pass == 0 ? "AT+CMGL=0\r" : "AT+CMGL=1\r");
    if (!Send(command)) return false;
    // A read returning 0 ends the pass without handling or deleting any entry.
    if (ReadModemReply(port_, buffer_, size_, nullptr, nullptr, 60, reader_, false) == 0) return true;
    if (Holds(buffer_, "+CMGL:")) {
      WriteDebugLog(kTag, buffer_.c_str());
    } else if (!HasOKResponse(buffer_) && !direct_) {
      if (!textMode_) {
        WriteDebugLog(kTag, buffer_.c_str());
        if (Holds(buffer_, "ERROR")) result_ = 0;
      } else if (pass == 0 && Holds(buffer_, "ERROR")) {
        result_ = 0;
        // Fallback status name for modems that reject "REC UNREAD"; a listing or OK restores a
        // result of 1.
        if (!Send("AT+CMGL=\"UREAD\"\r")) return false;
        ReadModemReply(port_, buffer_, size_, nullptr, nullptr, 60, reader_, false);
        if (Holds(buffer_, "+CMGL:")) WriteDebugLog(kTag, buffer_.c_str());
        if (Holds(buffer_, "+CMGL:") || HasOKResponse(buffer_)) result_ = 1;
      }
    }
    // The listing stays in buffer_ while its entries are handled: deletions
    // read into their own buffer.
    const std::string listing = buffer_;
    size_t at = 0;
    while ((at = listing.find("+CMGL:", at)) != std::string::npos) {
      at += 6;
      size_t p = at;
      while (p < listing.size() && listing[p] == ' ') ++p;
      if (p >= listing.size() || !std::isdigit(static_cast<unsigned char>(listing[p]))) continue;
      // The storage index that AT+CMGD takes to delete this entry.
      const unsigned index = ParseLeadingDecimal(std::string_view(listing).substr(p));
      WriteDebugLogF(kTag, "Decoding received message index %u from message storage %s", index, storage);
      const size_t lineEnd = std::min(listing.find_first_of("\r\n", p), listing.size());
      const size_t body = AfterHeaderLine(listing, p);
      // An entry the end of a full buffer cut off is left for the next poll.
      if (lineEnd >= listing.size() || !EntryEnded(listing, body)) continue;
      bool taken = true;
      if (textMode_) {
        taken = TakeText(TextSender(std::string_view(listing).substr(p, lineEnd - p)), TextBody(listing, body));
      } else {
        const size_t pduEnd = std::min(listing.find_first_of("\r\n", body), listing.size());
        const std::string_view pdu = std::string_view(listing).substr(body, pduEnd - body);
        if (pdu.empty() || !std::isxdigit(static_cast<unsigned char>(pdu[0]))) continue;  // not a PDU: left alone
        (void)DecodeModemPDU(reader_.linkName, Own(), pdu, reader_.lastReceiveTime, &taken);
      }
      // Left on the modem, so the next poll reads it again.
      if (!taken) {
        WriteDebugLogF(kTag, "Message index %u not stored, kept on the modem", index);
        continue;
      }
      // Only a command that cannot be sent ends the poll; an ERROR reply only lowers result_.
      if (!Delete(index)) return false;
    }
    return true;
  }

  std::string_view Own() const {
    return reader_.set != nullptr ? std::string_view(reader_.set->phoneNumber) : std::string_view();
  }

  bool TakeText(const std::string& sender, const std::string& text) {
    WriteDebugLogF(kTag, "Message = %s", text.c_str());
    const InboundSMS m =
        inbound::Received({.link = reader_.linkName, .sender = sender, .recipient = Own(), .data = text});
    inbound::LogReceived(m, {});
    const InboundResult result = ProcessInboundSMS(m);
    // Set even when the sink fails to store the message.
    if (reader_.lastReceiveTime != nullptr) *reader_.lastReceiveTime = time(nullptr);
    return result != InboundResult::Failed;
  }

  bool Delete(unsigned index) {
    char command[32];
    std::snprintf(command, sizeof command, "AT+CMGD=%u\r", index);
    WriteDebugLogF(kTag, "%s\n", command);
    if (!Send(command)) return false;
    std::string reply;
    ReadModemReply(port_, reply, kDeleteReplySize, nullptr, nullptr, 60, reader_, false);
    WriteDebugLog(kTag, reply.c_str());
    if (Holds(reply, "ERROR")) result_ = 0;
    return true;
  }

  ModemPort& port_;
  const ModemReader& reader_;
  std::string& buffer_;
  size_t size_;
  bool textMode_;
  bool direct_ = false;
  int result_ = 1;
};

}  // namespace

int ModemReceiveMessages(ModemPort& port, const ModemReader& reader, std::string& buffer, size_t size,
                         bool textMode) {
  // 1 when every step succeeded, 0 after an ERROR reply or a send failure while listing.
  return Poll(port, reader, buffer, size, textMode).Run();
}
