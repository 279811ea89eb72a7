// Preview sizes (see image_preview.h).
#include "centre/core/image_preview.h"

#include "shared/settings/pavo_settings.h"

// Each call asks the settings anew; nothing is kept here between calls.
unsigned GetImagePreviewWidth() { return pavo::ImagePreviewWidth(); }
unsigned GetImagePreviewHeight() { return pavo::ImagePreviewHeight(); }
