// The ring-tone, picture and EMS text kinds of the web interface's
// submission dispatch (ring tones first, then pictures, then EMS text).
#pragma once

struct SubmitParameters;
struct WebRequestContext;

// Entered when RingToneDataText, RingToneDataFile or RingToneDataURL has a value.
void SubmitRingTone(WebRequestContext& context, SubmitParameters& parameters);
// Entered when PictureMessageDataText, PictureMessageDataFile or PictureMessageDataURL has a value.
void SubmitPictureMessage(WebRequestContext& context, SubmitParameters& parameters);
// Entered when EMSText is given.
void SubmitEMSText(WebRequestContext& context, SubmitParameters& parameters);

// Whether the request is one of these kinds, as the dispatch tests them.
bool IsRingToneRequest(const WebRequestContext& context);
bool IsPictureMessageRequest(const WebRequestContext& context);
bool IsEMSTextRequest(const WebRequestContext& context);
