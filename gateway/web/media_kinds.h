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

