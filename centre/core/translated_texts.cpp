// The translated fixed texts (see translated_texts.h). Each text is read
// under its own once-flag: two first calls at once read the section once.
#include "centre/core/translated_texts.h"

#include <mutex>

#include "outside/dorvane/dorvane.h"
#include "shared/settings/setting_table.h"

namespace {

// [TranslateText] of PAVO.INI: the English text as the key, its translation.
#define TRANSLATE_TEXT_SETTINGS(X) X(Keyed, Translation, "", "", Text<>)

namespace translate_text {
struct SettingSource {
  std::string operator()(const char* key, const char* def) const {
    return PavoIniGetString("TranslateText", key, def);
  }
};
TRANSLATE_TEXT_SETTINGS(SETTING_DEFINE)
}  // namespace translate_text

struct KeptText {
  std::once_flag once;
  std::string text;
};

const std::string& Translated(KeptText& kept, const char* english, size_t size) {
  std::call_once(kept.once, [&] {
    std::string text = translate_text::Translation(english);
    if (text.empty()) text = english;
    kept.text = text.substr(0, size);
  });
  return kept.text;
}

}  // namespace

#define TARSK_TRANSLATED_TEXT(getter, english)  \
  const std::string& getter(size_t size) {      \
    static KeptText kept;                       \
    return Translated(kept, english, size);     \
  }
TARSK_TRANSLATED_TEXT(TranslateMultimediaMessage, "Multimedia Message")
TARSK_TRANSLATED_TEXT(TranslateSubject, "Subject")
TARSK_TRANSLATED_TEXT(TranslateFrom, "From")
TARSK_TRANSLATED_TEXT(TranslateDownloadImage, "Download image")
TARSK_TRANSLATED_TEXT(TranslateDownloadAudio, "Download audio")
TARSK_TRANSLATED_TEXT(TranslateDownloadVideo, "Download video")
TARSK_TRANSLATED_TEXT(TranslateDownloadFile, "Download file")
#undef TARSK_TRANSLATED_TEXT
