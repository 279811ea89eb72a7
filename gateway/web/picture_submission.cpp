// The picture kind: the image read and recognised, made a black-and-white
// OTA bitmap by the image tools, and handed to the queue writer as EMS
// variable pictures or a Smart Messaging picture message.
#include <fcntl.h>
#include <unistd.h>

#include "gateway/web/media_kinds.h"
#include "gateway/web/media_submission.h"
#include "gateway/web/mms_submission.h"
#include "gateway/web/picture_messages.h"
#include "gateway/web/submit_pages.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/web_request.h"
#include "platform/safe_open.h"
#include "platform/write_all.h"
#include "shared/http/form_rows.h"
#include "shared/image/image_tools.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"

using namespace picture_messages;

namespace {

void SendPictureFailed(WebRequestContext& context, std::string_view reason) {
  SendErrorPageWithHeading(context, HttpStatus::kBadRequest, "Ringtone conversion failed", reason, reason);
}

// Fails when the file cannot be created or not all data is written. The caller removes what may be
// left.
bool WriteNewFile(const std::string& path, const std::string& data) {
  UniqueFd fd = CreateFileAfresh(path, 0600);
  if (!fd) return false;
  return WriteAll(fd.get(), data);
}

// The OTA bitmap of the image and its size; a refusal reason when none.
struct Bitmap {
  std::string octets;
  ImageSize size;
  std::string refusal;
};

// The image is written into the request's work folder and measured by the image tools. A wrong
// width or an unfittable size is refused; otherwise the image is converted and the bitmap read
// back. Both files are removed on every path after the write.
Bitmap MakeBitmap(const RequestWorkFolder& folder, const std::string& name, const std::string& image,
                  ImageFormat format, PictureOutput output, size_t limit) {
  Bitmap out;
  if (folder.path().empty()) {
    out.refusal = kConversionFailed;
    return out;
  }
  const std::string path = folder.path() + name;
  // The extension is swapped for .otb: holiday.jpg gives holiday.otb. PictureFileName always ends
  // the name with an extension, so the last dot is the name's own.
  const std::string bitmapPath = path.substr(0, path.rfind('.')) + ".otb";
  if (!WriteNewFile(path, image)) {
    (void)::unlink(path.c_str());
    out.refusal = kConversionFailed;
    return out;
  }
  out.size = GetImageAttributes(path, ToolFormat(format));
  // A zero width or height also gets the width rule's message.
  if (out.size.width == 0 || out.size.height == 0 || out.size.width % 8 != 0) {
    out.refusal = kWidthRule;
  } else if (!PictureCanFit(output, out.size.width, out.size.height, limit)) {
    // Refused before the converter runs: a picture this size can never be sent.
    out.refusal = kPictureTooLarge;
  } else if (!ConvertImage(path, bitmapPath, false, 0, 0, ToolFormat(format)) ||
             !ReadRegularFile(bitmapPath, out.octets) || out.octets.empty()) {
    // An empty converted file counts as a failure, like a failed conversion or read.
    out.refusal = kConversionFailed;
  }
  (void)::unlink(path.c_str());  // what is left goes with the request's folder
  (void)::unlink(bitmapPath.c_str());
  return out;
}

// X(member, "Name", maxChars, Rule).
#define PICTURE_ROWS(X)                                    \
  X(text, "PictureMessageDataText", kWholeValue, Text)     \
  X(file, "PictureMessageDataFile", kWholeValue, Text)     \
  X(url, "PictureMessageDataURL", kWholeValue, Text)       \
  X(out, "PictureMessageOut", 63, Text)
// Three sources of the image are read by ReadMediaInput. PictureMessageOut chooses the output.
FORM_ROWS(PictureRows, PICTURE_ROWS);

}  // namespace

void SubmitPictureMessage(WebRequestContext& context, SubmitParameters& parameters) {
  const PictureRows rows = PictureRows::Read(context.form());
  MediaInput image = ReadMediaInput(context, {rows.text, rows.file, rows.url});
  // Hex text becomes octets first, so recognition sees the real signature.
  DecodeHexImage(image.data);
  const ImageFormat format = RecognizeImage(image.data);
  if (format == ImageFormat::None) {
    SendErrorPageWithHeading(context, HttpStatus::kBadRequest, "Invalid Ring Tone Data",
                  "Error:  Unable to determine format of image data", "");
    return;
  }
  // MMS sends the image itself with no bitmap conversion. The body rides along as text unless the
  // request is binary.
  const PictureOutput output = ParsePictureOutput(rows.out);  // absent: MMS
  if (output == PictureOutput::MMS) {
    SubmitMediaAsMMS(context, parameters, "Picture Delivery", PictureFileName(image.name, format), image.data,
                     parameters.binary ? std::string() : parameters.body);
    return;
  }
  const TarskSettings& settings = TarskStartSettings();
  // Pictures share the ring tone fragment limit. It is checked in PictureCanFit and again after
  // splitting.
  const size_t limit = settings.maxRingToneFragmentCount;
  const RequestWorkFolder folder(context);
  // This file name serves only the temporary files.
  const Bitmap bitmap = MakeBitmap(folder, PictureFileName(image.name, format), image.data, format, output, limit);
  if (!bitmap.refusal.empty()) {
    SendPictureFailed(context, bitmap.refusal);
    return;
  }
  const std::string caption = parameters.binary ? std::string() : parameters.body;
  // A view over bitmap.octets, which lives until the function returns.
  const auto octets = std::span(reinterpret_cast<const uint8_t*>(bitmap.octets.data()), bitmap.octets.size());
  // Only the chosen branch runs, so one concatenation reference is drawn.
  const PictureMessages messages =
      output == PictureOutput::EMS
          ? EMSPictureMessages(octets, bitmap.size.width, bitmap.size.height, caption, settings.binaryDCS,
                               NextConcatReference(), limit)
          : NokiaPictureMessages(octets, caption, settings.binaryDCS, NextConcatReference(), limit);
  if (messages.refusal) {
    SendPictureFailed(context, *messages.refusal);
    return;
  }
  ShortMessageBatch batch;
  batch.pid = 0;
  batch.dcs = messages.dcs;
  batch.webLogKind = "PictureMessage";
  batch.logData = false;
  batch.accountLogKind = "PictureMessaage";
  batch.preAuthUDH = "060504158A0000";
  for (const ShortMessage& m : messages.messages) batch.messages.push_back({m.udhHex, m.dataHex, true});
  QueueShortMessageBatch(context, parameters, batch);
}
