// The EMS text kind: the marked-up text turned into formatted messages and
// handed to the queue writer.
#include "gateway/web/ems_text.h"
#include "gateway/web/media_kinds.h"
#include "gateway/web/media_submission.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/web_request.h"
#include "shared/encoding/code_pages.h"
#include "shared/http/http_form.h"
#include "shared/queue/queue_names.h"

namespace {
// The longest EMSText value taken from the form.
constexpr size_t kTextChars = 8191;
// The data coding scheme used when Encode reports UCS-2 data. Otherwise the caller's dcs is kept.
constexpr uint8_t kUCS2DCS = 8;
}  // namespace

void SubmitEMSText(WebRequestContext& context, SubmitParameters& parameters) {
  std::string text = context.form().Value("EMSText", kTextChars);  // present: the dispatch checked
  // The form text is converted to UTF-8 because Encode expects UTF-8 markup. A code page of 0
  // leaves the text as it came.
  if (parameters.codePage != 0) text = ConvertToUTF8(text, static_cast<unsigned>(parameters.codePage));
  // Each message carries its formatting in udhHex. The reference links the parts when the text
  // needs several.
  const ems_text::Messages messages = ems_text::Encode(text, NextConcatReference());
  ShortMessageBatch batch;
  batch.pid = parameters.pid;
  batch.dcs = messages.unicode ? kUCS2DCS : parameters.dcs;
  batch.webLogKind = "EMSText";
  batch.accountLogKind = "EMSTText";
  batch.preAuthBinary = false;
  // Every text part gets an explicit Binary=0 line in its queue file.
  batch.binaryZeroLine = true;
  // Pre-authorisation sees the whole converted markup, not the split messages.
  batch.preAuthData = text;
  for (const ems_text::Message& m : messages.messages) batch.messages.push_back({m.udhHex, m.data, m.binary});
  QueueShortMessageBatch(context, parameters, batch);
}
