// The size of the preview pictures on the pages made for phones without
// MMS, [PAVO] ImagePreviewWidth and ImagePreviewHeight read at each call.
// Used by the page renderings and the web front end.
#pragma once

// Pixels; an empty, zero or non-numeric value gives 80.
unsigned GetImagePreviewWidth();
unsigned GetImagePreviewHeight();
