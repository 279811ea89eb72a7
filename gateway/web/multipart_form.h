// The uploads of the web interface's multipart form requests, saved in a
// folder of the request's own; the form's fields are read like any other
// parameters (shared/http/http_form.h). Run by the web frame before the
// submission kinds.
#pragma once

#include <string>

class HttpServerRequest;

// One request's upload folder, <private data>TEMP/upload-XXXXXX/, made when
// its first file arrives and removed with everything in it when the object
// goes (the connection's end), so requests never share or leave files.
class UploadFolder {
 public:
  UploadFolder() = default;
  ~UploadFolder();
  UploadFolder(const UploadFolder&) = delete;
  UploadFolder& operator=(const UploadFolder&) = delete;

  // Makes the folder when it is not there yet; false when it cannot be made.
  [[nodiscard]] bool Make();
  const std::string& path() const { return path_; }  // ends "/", empty until made

 private:
  std::string path_;
};

// Removes the upload folders (and bodies kept on disk) a run that ended
// abruptly left behind; main calls it once before the web listeners start.
void RemoveUploadLeftovers();

// The folder large request bodies are kept in while their request lives
// (the frame's unnamed files), made when missing: the upload folders' own.
std::string RequestBodyFolder();

// A multipart form request: the parts with a file name are saved in uploads
// under that name (cut after its last "\" or "/"; a part of the same name
// replaces an earlier one), and the fields traced. False for any other request.
bool SaveUploads(const HttpServerRequest& request, UploadFolder& uploads);
