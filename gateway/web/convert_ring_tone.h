// Ring-tone conversion through the outside converter Tarskr of the program
// folder: the tone written to a new file of the request's work folder, the
// converter started on it and its output read back. Used by the ring-tone kind.
#pragma once

#include <string>

#include "gateway/web/ring_tone_messages.h"

class RequestWorkFolder;

// Replaces data with the converted tone (an output the converter left empty
// counts as converted, with no data). False when the converter is missing,
// could not be started, or was killed at the end of its wait.
[[nodiscard]] bool ConvertRingTone(std::string& data, ring_tones::ToneFormat source, ring_tones::ToneFormat target,
                                   const RequestWorkFolder& folder);

// Tests: another converter program and wait (empty and 0: back to service).
void SetRingToneConverterForTests(const std::string& path, unsigned timeoutSeconds);
