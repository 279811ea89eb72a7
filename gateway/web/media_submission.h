// What the ring-tone, picture and EMS text kinds share: the content read from
// the request (text, an upload of this request, or a URL), their refusal
// pages, a work folder of the request's own, and the hand-over of their
// short messages to the queue writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SubmitParameters;
struct WebRequestContext;

// The content and the name it came with (the upload's or the URL's).
struct MediaInput {
  std::string data;
  std::string name;
};
// Only a plain name of this request's own uploads: no folder, no way out.
bool IsUploadName(std::string_view name);

// The first of the kind's three parameters with a value: the text (whole), the name
// of a file uploaded in this request (read whole, then deleted; a name that
// is no plain file name of this request's uploads reads nothing), or a URL
// to fetch. Nothing when none is given or the read fails.
struct MediaParameters {
  std::string text, file, url;
};
MediaInput ReadMediaInput(WebRequestContext& context, const MediaParameters& given);
// 501 Not Implemented for an output this gateway cannot send yet.
void SendNotImplemented(WebRequestContext& context, std::string_view what);

// A folder for this request's files: its upload folder, or a fresh one in
// the data directory's TEMP/ removed when the object goes.
class RequestWorkFolder {
 public:
  explicit RequestWorkFolder(const WebRequestContext& context);
  ~RequestWorkFolder();
  RequestWorkFolder(const RequestWorkFolder&) = delete;
  RequestWorkFolder& operator=(const RequestWorkFolder&) = delete;
  const std::string& path() const { return path_; }  // ends "/"; empty when none could be made
  // A new empty file "<prefix>XXXXXX.<extension>" in the folder; empty on failure.
  std::string CreateUniqueFile(std::string_view extension) const;

 private:
  std::string path_;
  bool own_ = false;
};

// The short messages of one submission, the same for every recipient.
struct QueuedShortMessage {
  std::string udhHex;  // "UDH=" when not empty
  std::string data;    // "Data=": hexadecimal when binary, else the text
  bool binary = false;
};
struct ShortMessageBatch {
  std::vector<QueuedShortMessage> messages;
  uint8_t pid = 0, dcs = 0;
  bool dataLine = true;        // false: EMS ring tones live in the header alone
  bool binaryZeroLine = false; // "Binary=0" for a message that is not binary
  bool logData = true;         // false: the account's log and the callback get no data
  bool separateFiles = false;  // every message a queue file of its own, not segment files
  std::string_view webLogKind;      // "Ringtone", "PictureMessage", "EMSText"
  std::string_view accountLogKind;  // "Ringtone", "PictureMessaage", "EMSTText"
  // What the accounting pre-authorisation is asked with.
  std::string preAuthUDH, preAuthData;
  bool preAuthBinary = true;
};

// Authorises recipients times messages for the account (quota, the
// accounting pre-authorisation, credit), writes a queue file per recipient
// and message on the SMS route (segment files when there are several, unless
// separateFiles), logs each and adds its submit-info entry, and waits for the
// files to be durable. Answers itself only when it refuses or fails.
void QueueShortMessageBatch(WebRequestContext& context, SubmitParameters& parameters, const ShortMessageBatch& batch);
