// The fixed texts of the centre's web pages and mails that the operator may
// translate in [TranslateText] of PAVO.INI (the English text is the key and
// the default). Each text is read once, at its first use, with the size of
// that first call, and kept for the life of the process. Used by the
// renderings of a message for phones without MMS and the mails.
#pragma once

#include <cstddef>
#include <string>

const std::string& TranslateMultimediaMessage(size_t size = 50);
const std::string& TranslateSubject(size_t size = 40);
const std::string& TranslateFrom(size_t size = 40);
const std::string& TranslateDownloadImage(size_t size = 40);
const std::string& TranslateDownloadAudio(size_t size = 40);
const std::string& TranslateDownloadVideo(size_t size = 40);
const std::string& TranslateDownloadFile(size_t size = 40);
