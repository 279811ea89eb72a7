// The ring-tone kind: the tone read, recognised, converted when the output
// needs another format, and handed to the queue writer as EMS iMelody
// objects, Smart Messaging tones or "//SCKL" texts.
#include "gateway/web/convert_ring_tone.h"
#include "gateway/web/media_kinds.h"
#include "gateway/web/media_submission.h"
#include "gateway/web/mms_submission.h"
#include "gateway/web/ring_tone_messages.h"
#include "gateway/web/submit_pages.h"
#include "gateway/web/submit_parameters.h"
#include "gateway/web/web_request.h"
#include "shared/http/form_rows.h"
#include "shared/queue/queue_names.h"
#include "shared/settings/tarsk_settings.h"

using namespace ring_tones;

namespace {

constexpr std::string_view kConversionFailed = "Ringtone conversion failed";

// X(member, "Name", maxChars, Rule).
#define RING_TONE_ROWS(X)                               \
  X(text, "RingToneDataText", kWholeValue, Text)        \
  X(file, "RingToneDataFile", kWholeValue, Text)        \
  X(url, "RingToneDataURL", kWholeValue, Text)          \
  X(out, "RingToneOut", 63, Text)
// The three data rows take their whole value; RingToneOut is read up to 63 characters.
FORM_ROWS(RingToneRows, RING_TONE_ROWS);

void SendConversionFailed(WebRequestContext& context, std::string_view reason) {
  // The heading is always the conversion failure; reason fills both text arguments.
  SendErrorPageWithHeading(context, HttpStatus::kBadRequest, kConversionFailed, reason, reason);
}

}  // namespace

void SubmitRingTone(WebRequestContext& context, SubmitParameters& parameters) {
  const RingToneRows rows = RingToneRows::Read(context.form());
  MediaInput tone = ReadMediaInput(context, {rows.text, rows.file, rows.url});
  // Decoding comes before recognition, so MIDI sent as hex text is recognised as MIDI.
  DecodeHexMIDI(tone.data);
  const ToneFormat format = RecognizeTone(tone.data, tone.name);
  const ToneOutput output = ParseToneOutput(rows.out);  // absent: MIDI
  // An unrecognised tone is refused only for the short-message outputs.
  if (format == ToneFormat::None && output != ToneOutput::MIDI) {
    SendErrorPageWithHeading(context, HttpStatus::kBadRequest, "Invalid Ring Tone Data",
                  "Error:  Unable to determine format of ring tone data", "");
    return;
  }
  if (output == ToneOutput::MIDI) {
    // An unrecognised tone goes as it is, taken for MIDI.
    const RequestWorkFolder folder(context);
    // Only RTTTL, iMelody and Nokia tones are converted; MIDI and unrecognised data are sent
    // unchanged.
    if (format != ToneFormat::MIDI && format != ToneFormat::None &&
        !ConvertRingTone(tone.data, format, ToneFormat::MIDI, folder)) {
      SendConversionFailed(context, kConversionFailed);
      return;
    }
    SubmitMediaAsMMS(context, parameters, "Ringtone Delivery", MIDIFileName(tone.name), tone.data, {});
    return;
  }

  const RequestWorkFolder folder(context);
  const bool ems = output == ToneOutput::EMS || output == ToneOutput::EMSShort;
  const ToneFormat target = ems ? ToneFormat::IMelody : ToneFormat::Nokia;
  // No conversion when the tone is already in the output's format.
  if (format != target && !ConvertRingTone(tone.data, format, target, folder)) {
    SendConversionFailed(context, kConversionFailed);
    return;
  }
  const TarskSettings& settings = TarskStartSettings();
  const size_t limit = settings.maxRingToneFragmentCount;
  ToneMessages messages;
  ShortMessageBatch batch;
  batch.webLogKind = "Ringtone";
  batch.logData = false;
  batch.accountLogKind = "Ringtone";
  if (ems) {
    // EMS messages use the request's PID and DCS and write no data line, since the tone lies in
    // the header.
    messages = EMSToneMessages(tone.data, output == ToneOutput::EMSShort, NextConcatReference(), limit);
    batch.pid = parameters.pid;
    batch.dcs = parameters.dcs;
    batch.dataLine = false;
    batch.preAuthData = tone.data;
  } else {
    const bool sckl = output == ToneOutput::NokiaSCKL;
    messages = sckl ? SCKLToneMessages(tone.data, NextConcatReference(), limit)
                    : NokiaToneMessages(tone.data, NextConcatReference(), limit);
    batch.pid = 0;
    // "//SCKL" texts go with DCS 0, each in its own file; Smart Messaging tones use the binary DCS
    // setting.
    batch.dcs = sckl ? 0 : settings.binaryDCS;
    batch.separateFiles = sckl;
    // Both Nokia forms are pre-authorised with this fixed header, not with the headers of the
    // messages built.
    batch.preAuthUDH = "06050415810000";
    batch.preAuthData = tone.data;
  }
  // An engaged refusal stops the request even when its text is empty.
  if (messages.refusal) {
    SendConversionFailed(context, *messages.refusal);
    return;
  }
  // Only "//SCKL" texts are queued as non-binary.
  const bool binary = output != ToneOutput::NokiaSCKL;
  for (ShortMessage& m : messages.messages) batch.messages.push_back({std::move(m.udhHex), std::move(m.data), binary});
  QueueShortMessageBatch(context, parameters, batch);
}
