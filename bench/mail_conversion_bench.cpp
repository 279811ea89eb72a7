// Benchmark of the delivery to e-mail and the MIME conversions: mails per
// second into the outbound spool beside a minimal publish-and-flush loop,
// the AMR conversion beside SoX run directly, and MIME to WSP (its rate is
// written beside the entity for the script's Python row). Built by
// bench/mail_conversion.sh.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "centre/core/audio_tools.h"
#include "centre/core/email_delivery.h"
#include "centre/core/mime_to_wsp.h"
#include "codec/base64.h"
#include "codec/mms_fields.h"
#include "codec/mms_message.h"
#include "outside/dorvane/dorvane.h"
#include "platform/file_publish.h"
#include "platform/run_program.h"
#include "shared/frame/trace_log.h"
#include "shared/queue/queue_names.h"

using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// An m-send-req of a text and four pictures, partSize octets each.
std::vector<uint8_t> Message(size_t partSize) {
  mms::MmsMessage m;
  m.headers.push_back(mms::Header::Field(kMMSMessageType, mms::Value::Short(mms::kSendReq)));
  m.headers.push_back(mms::Header::Field(kMMSVersion, mms::Value::Short(mms::kVersion10)));
  m.headers.push_back(mms::Header::Field(kMMSSubject, mms::Value::OfText("Benchmark message")));
  m.contentType = mms::ContentType::Of(WSPTypeName(kWSPTypeAppWapMultipartMixed));
  m.multipart = true;
  for (int i = 0; i < 5; ++i) {
    mms::MmsPart p;
    p.contentType = mms::ContentType::Of(i == 0 ? "text/plain" : "image/jpeg");
    p.headers.push_back(mms::Header::Field(WSPFieldOctet(kWSPFieldContentLocation),
                                           mms::Value::OfText("part" + std::to_string(i) + (i ? ".jpg" : ".txt"))));
    p.data.resize(partSize);
    for (size_t j = 0; j < partSize; ++j) p.data[j] = static_cast<uint8_t>(i == 0 ? 'a' + j % 26 : j * 7 + i);
    m.parts.push_back(std::move(p));
  }
  return mms::Encode(m);
}

void MailRow(size_t partSize, int messages, uint32_t firstNumber) {
  const std::vector<uint8_t> pdu = Message(partSize);
  const std::vector<std::string> recipients = {"TO: a@example.com", "CC: b@example.com"};
  EMailSettings settings;
  settings.domainName = "example.com";
  uint32_t number = firstNumber;
  auto deliver = [&] {
    EMailDeliveryRequest r;
    r.recipients = recipients;
    r.pdu = pdu;
    r.messagePath = "20261214/17/00000001";
    r.messageNumber = number++;
    r.submitter = "localsystem-bench";
    const EMailDelivery d = DeliverMMSToEMail(r, settings);
    if (!d.spooled || !WaitForFlush(d.ticket)) std::exit(1);
    return d.path;
  };
  // One mail first, untimed: its size is the floor's, and the user database
  // is open before either side is timed.
  struct stat st {};
  if (::stat(deliver().c_str(), &st) != 0) std::exit(1);
  const std::string text(static_cast<size_t>(st.st_size), 'x');
  // The floor: mails of the same size published and flushed one by one, in
  // the same folder (one block group of the file system for both). Rounds
  // alternate, so that both sides see the same load of a shared machine and
  // the same recently freed inodes.
  const std::string spool = GetProgramDataDirectory() + "PAVOOUT/";
  const int round = 10;
  double ours = 0, floorSeconds = 0;
  for (int done = 0; done < messages; done += round) {
    const int n = std::min(round, messages - done);
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) (void)deliver();
    ours += Seconds(start);
    start = Clock::now();
    for (int i = 0; i < n; ++i) {
      PendingFile f = CreateUniqueFile(spool, "RFC");
      if (!f || !f.Write(text) || !f.Publish() || !WaitForFlush(f.ticket())) std::exit(1);
    }
    floorSeconds += Seconds(start);
  }
  const double rate = messages / ours;
  const double floor = messages / floorSeconds;
  std::printf("e-mail delivery, 5 parts of %zu KB (mail %zu KB): %.1f/s; floor %.1f/s; ratio %.2f\n", partSize / 1024,
              text.size() / 1024, rate, floor, rate / floor);
}

void AudioRow(const std::string& tools, const std::string& folder) {
  SetAudioToolsForTests(tools);
  const std::string wav = folder + "tone.wav";
  const std::string amr = folder + "tone.amr";
  RunResult made = RunProgram({"/usr/bin/sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth", "30", "sine",
                               "440"});
  if (!made.finished || !ConvertWAVtoAMR(wav, amr)) {
    std::printf("AMR conversion: no SoX or converter\n");
    return;
  }
  // Interleaved, each round timing one of each, so that both see the same
  // load of a shared machine.
  const int rounds = 10;
  double converterSeconds = 0, soxSeconds = 0;
  for (int i = 0; i < rounds; ++i) {
    const std::string out = folder + "out" + std::to_string(i) + ".wav";
    auto start = Clock::now();
    if (!ConvertAMRtoWAV(amr, out)) std::exit(1);
    converterSeconds += Seconds(start);
    const std::string direct = folder + "sox" + std::to_string(i) + ".wav";
    start = Clock::now();
    if (!RunProgram({"/usr/bin/sox", "-q", "-t", "amr-nb", amr, "-t", "wav", "-e", "signed-integer", "-b", "16", "-c",
                     "1", "-r", "8000", direct})
             .finished)
      std::exit(1);
    soxSeconds += Seconds(start);
  }
  const double rate = rounds / converterSeconds;
  const double sox = rounds / soxSeconds;
  std::printf("AMR to WAV, 30 s of audio: %.2f/s; SoX directly %.2f/s; ratio %.2f\n", rate, sox, rate / sox);
}

void MimeRow(const std::string& folder) {
  std::string entity = "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"b1\"; type=\"application/smil\"\r\n\r\n";
  for (int i = 0; i < 5; ++i) {
    std::string data(45 * 1024, '\0');
    for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<char>(j * 13 + i);
    std::string b64 = EncodeBase64(data);
    entity += "--b1\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\nContent-Location: p" +
              std::to_string(i) + ".jpg\r\n\r\n";
    for (size_t at = 0; at < b64.size(); at += 76) entity += b64.substr(at, 76) + "\r\n";
  }
  entity += "--b1--\r\n";
  std::ofstream(folder + "entity.mime", std::ios::binary) << entity;
  int n = 0;
  const auto start = Clock::now();
  while (Seconds(start) < 2) {
    const WSPEntity e = ConvertMIMEToWSPMultipart(entity);
    if (e.partCount != 5) std::exit(1);
    ++n;
  }
  std::ofstream(folder + "entity.mime.rate") << n / Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::string folder = argc > 2 ? argv[2] : "./";
  const std::string tools = argc > 3 ? argv[3] : "";
  g_Trace.console.store(false);
  MailRow(30 * 1024 / 5, messages, 1);
  MailRow(300 * 1024 / 5, messages / 5, static_cast<uint32_t>(messages) + 2);  // its own names
  if (!tools.empty()) AudioRow(tools, folder);
  MimeRow(folder);
  return 0;
}
