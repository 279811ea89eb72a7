// Multipart form requests of the web interface: uploaded files saved in a
// folder of the request's own, the form fields rewritten as a URL-encoded
// body that the parameter readers take like any other. Run by the web frame
// before the submission kinds.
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

// Removes the upload folders a run that ended abruptly left behind; main
// calls it once before the web listeners start.
void RemoveUploadLeftovers();

// A request whose header block names "multipart/form-data" (or
// "multipart\form-data") and a boundary: the parts with a file name are
// saved in uploads under that name (cut after its last "\" or "/"), and
// rewritten gets the request's header block followed by "name=value&" for
// every named part, the value being the file name or the part's content
// (blanks as "+"; "+", "&", "?" and "%" as "%XX"). False, with rewritten
// untouched, for any other request.
bool ParseMultipart(const HttpServerRequest& request, UploadFolder& uploads, std::string& rewritten);
