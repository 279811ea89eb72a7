// What every administration page shares: the address list and the
// administrator login (provisioning uses them too), the refusal of
// cross-site changes, and the template rules every page is produced by. The
// dispatcher (admin_request.cpp), the account, user, status and log pages and
// the provisioning interface build on it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/text/byte_buffer.h"

class HttpServerRequest;
struct WebRequestContext;

inline constexpr std::string_view kAdminRealm = "QivSMS Administration";
// The trace tag of the dispatcher and of provisioning.
inline constexpr const char* kAdminTag = "ProcessAdminRequest";

// 1 when the address may use /ADMIN and /PROVISION: AdminIPAddressList split
// at "," and ";" (blanks after a separator dropped), an item matching, or no
// item at all. No address is special.
int CheckAdminIPAddressList(std::string_view address);

// Basic credentials, else the parameters "User" (else "UserName") and
// "Password", 99 characters each.
void GetAdminCredentials(const HttpServerRequest& request, std::string& user, std::string& password);

// AdminUser set and equal to user, and password equal to AdminPassword
// (unscrambled), AdminPasswordDelete or AdminPasswordModify, each only when
// set; case ignored throughout.
bool IsAdministrator(std::string_view user, std::string_view password);

// The 403 page of an address outside the list (traced under tag).
void SendAdminAddressRefused(WebRequestContext& context, const char* tag = kAdminTag);
// "401 Auth Required" with the realm (the delete and modify checks name their own).
void SendAdminAuthRequired(WebRequestContext& context, std::string_view realm = kAdminRealm);

// How a refused cross-site request is answered.
enum class CrossSiteAnswer {
  kPage,       // a 403 page naming the check (administration)
  kPlainText,  // "ERROR" and the check (provisioning)
};
// A state-changing request whose Origin or Referer names a host other than
// the request's Host is answered as refused; true then. Requests with
// neither header pass (scripts). The caller decides which requests change
// state and calls this before changing anything.
bool RefuseCrossSiteRequest(WebRequestContext& context, CrossSiteAnswer answer = CrossSiteAnswer::kPage);

// ---- Templates ---------------------------------------------------------------------

// The two forms of a missing template.
enum class AdminNotFound {
  kNotFound,      // 404 Not Found: account and user pages
  kFileNotFound,  // 404 File Not Found: index, status and log pages
};

struct AdminPage {
  std::string templateName;  // in WEBADMIN, e.g. "INDEX.HTM"
  std::string postUrl;       // "@@PostURL@@"
  std::string quitUrl;       // "@@QuitURL@@"
  std::string errorMessage;  // "@@ErrorMessage@@"; the IfError lines only when not empty
  AdminNotFound notFound = AdminNotFound::kFileNotFound;
  // The status pages add their cache lines.
  bool noCache = false;
};

// The page being produced, handed to a page's line hook.
class AdminPageWriter {
 public:
  explicit AdminPageWriter(const AdminPage& page, int templateFd);

  // Sends a line as the template's lines are sent: "@@BeginNoCrlf@@" and
  // "@@EndNoCrlf@@" lines switch the line ends, the shared placeholders are
  // replaced, CR LF unless inside NoCrlf. For a page's repeated sections.
  void Emit(std::string line);
  // Bytes appended as they are.
  void AppendRaw(std::string_view bytes);
  // The template's following lines up to the first one holding endMarker,
  // taken unsent; the end line is taken and dropped. A repeated section
  // reads its lines with it and emits them once per item.
  std::vector<std::string> TakeLinesUntil(std::string_view endMarker);
  // The next template line; false at the end.
  bool NextLine(std::string& line);

  PageBuffer& buffer() { return buffer_; }
  ~AdminPageWriter();
  AdminPageWriter(const AdminPageWriter&) = delete;
  AdminPageWriter& operator=(const AdminPageWriter&) = delete;

 private:
  const AdminPage& page_;
  int fd_;
  bool noCrlf_ = false;
  PageBuffer buffer_;
};

// A page's own placeholders and sections, called for each template line the
// shared rules would send (marker lines are handled before it). Replace the
// page's placeholders in line (ReplaceAdminPlaceholder) and return false to
// let the shared rules send it; return true when the hook has sent or
// dropped the line itself (a section it emitted through the writer).
using AdminLineHook = std::function<bool(AdminPageWriter& writer, std::string& line)>;

// Every "@@name@@" (exact, lower or upper case) replaced by value, XML-escaped.
void ReplaceAdminPlaceholder(std::string& line, std::string_view placeholder, std::string_view value);

// Produces the page from WEBADMIN/<templateName> and answers it in one
// piece, 200 and text/html; a missing template answers the page's 404
// form. False when the template was missing.
bool SendAdminPage(WebRequestContext& context, const AdminPage& page, const AdminLineHook& hook = {});
