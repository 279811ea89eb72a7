// "/AddrBook": the address book of the request's account (numbers with
// names, ADDRESS.LST beside the lists) imported, listed, added to and
// deleted from, and its page, which also offers the lists for deletion.
#include <algorithm>
#include <string>
#include <vector>

#include "gateway/web/list_files.h"
#include "gateway/web/list_pages.h"
#include "gateway/web/list_requests.h"
#include "gateway/web/web_handlers.h"
#include "gateway/web/web_request.h"
#include "shared/http/form_rows.h"
#include "shared/queue/phone_number.h"
#include "shared/text/text_util.h"

using list_files::Change;
using list_files::Outcome;
using list_requests::kField;
using list_requests::kFlag;

// X(member, "Name", maxChars, Rule).
#define ADDRESS_BOOK_ROWS(X)                                         \
  X(action, "AddrBookAction", kField, Text)                          \
  X(memberAction, "AddrBookMemberAction", kField, Text)              \
  X(importData, "AddrBookImportData", kWholeValue, Text)             \
  X(importReplace, "AddrBookImportReplace", kFlag, YesNo)            \
  X(member, "AddrBookMember", kWholeValue, Text)                     \
  X(memberName, "AddrBookMemberName", kField, Text)
// The table above becomes AddressBookRows; ProcessAddressBookRequest reads all six form fields at
// once through its Read, each with its row's length limit and rule.
FORM_ROWS(AddressBookRows, ADDRESS_BOOK_ROWS);

namespace {

// SendBook appends this mark to every list item it shows. ParseDeleteItems treats a "#" item as a
// list only when the item still carries the mark.
constexpr std::string_view kListMark = "[DList]";

// An item of a delete: a list as the page shows it ("#name [DList]"), or a number.
struct DeleteItem {
  bool list = false;
  std::string text;  // the list name, or the number
};

// False when a list item names no list that may exist.
bool ParseDeleteItems(std::string_view value, std::vector<DeleteItem>& items) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    const std::string item = list_requests::Trimmed(value.substr(0, comma));
    // Without a comma the rest becomes empty, which ends the loop after this item.
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (!item.empty() && item[0] == '#' && item.find(kListMark) != std::string::npos) {
      // The length is the blank's index minus one because the name starts at 1: blank at 6 gives
      // length 5. Without a blank the name runs to the end, mark included, and IsSafePathPart
      // judges that text.
      const std::string name = item.substr(1, item.find(' ') == std::string::npos ? std::string::npos : item.find(' ') - 1);
      if (!IsSafePathPart(name)) return false;
      items.push_back({true, name});
    } else if (const std::string number = list_requests::Member(item); !number.empty()) {
      items.push_back({false, number});
    }
  }
  return true;
}

// The lists come first, sorted with case ignored, then the book's lines sorted by name. All of
// them fill the one AddrBookMembers field.
void SendBook(WebRequestContext& context, const std::string& folder) {
  std::vector<std::string> lists = list_files::ListNames(folder);
  std::sort(lists.begin(), lists.end(),
            [](const std::string& a, const std::string& b) { return CompareTextNoCase(a.c_str(), b.c_str()) < 0; });
  std::vector<std::string> items;
  for (const std::string& name : lists) items.push_back("#" + name + " [DList]");
  std::vector<std::string> book;
  (void)list_files::ReadExisting(folder, list_files::kAddressBook, book);  // none: no entries
  list_files::SortByName(book);
  // Only the book's entries are capped at kMaxShown; every list is always shown.
  book.resize(std::min(book.size(), list_files::kMaxShown));
  items.insert(items.end(), book.begin(), book.end());
  list_pages::SendTemplateOr404(context, "Address Book.htm", {{"AddrBookMembers", std::move(items)}});
}

}  // namespace

// The folder is first looked up without creating it, and an empty result answers the invalid-name
// page. Every file edit goes through change, which marks the shared Changes as failed when
// ChangeFile does not succeed. Import is chosen by action before any memberAction is looked at.
void ProcessAddressBookRequest(WebRequestContext& context) {
  std::string folder = list_files::ListFolder(context.account, false);
  if (folder.empty()) {
    list_pages::SendInvalidListName(context);
    return;
  }
  list_pages::Changes changes;
  const auto change = [&](std::string_view file, const std::function<Outcome(Change&)>& edit) {
    if (!list_files::ChangeFile(folder, std::string(file), edit, changes.ticket())) changes.Failed();
  };
  const AddressBookRows rows = AddressBookRows::Read(context.form());
  const std::string& action = rows.action;
  const std::string& memberAction = rows.memberAction;

  if (TextEqualsNoCase(action, "Import")) {
    const std::string& data = rows.importData;
    if (data.empty()) {
      list_pages::SendTemplateOr404(context, "Address Book Import.htm", {});
      return;
    }
    const bool replace = rows.importReplace;
    const std::vector<list_files::Entry> entries = list_files::ParseImport(data, "addrbook");
    // The folder is looked up again, this time allowed to be created, before the book is written.
    folder = list_files::ListFolder(context.account, true);
    change(list_files::kAddressBook, [&](Change& c) {
      if (replace) c.lines.clear();
      for (const list_files::Entry& e : entries) {
        (void)list_files::RemoveMember(c.lines, e.member);  // an import renames
        c.lines.push_back(list_files::Line(e.member, e.name));
      }
      // An import that leaves no lines, for example a replace with no usable entries, deletes the
      // book.
      return c.lines.empty() ? Outcome::Remove : Outcome::Write;
    });
  } else if (TextEqualsNoCase(memberAction, "List")) {
    std::vector<std::string> lines;
    if (list_files::ReadExisting(folder, list_files::kAddressBook, lines)) {
      // List answers plain text at once and returns, so it skips Settle and the page.
      lines.insert(lines.begin(), "OK : ADDRESS.LST");
    } else {
      lines = {"ERROR : ADDRESS.LST not found"};
    }
    list_pages::SendPlainText(context, lines);
    return;
  } else if (TextEqualsNoCase(memberAction, "Add")) {
    const std::string number = list_requests::Member(rows.member);
    const std::string name(list_files::NameOf(rows.memberName));
    // An empty number changes nothing, and the request falls through to the page.
    if (!number.empty()) {
      folder = list_files::ListFolder(context.account, true);
      change(list_files::kAddressBook, [&](Change& c) {
        (void)list_files::RemoveMember(c.lines, number);
        c.lines.push_back(list_files::Line(number, name));
        return Outcome::Write;
      });
    }
  } else if (TextEqualsNoCase(memberAction, "Delete")) {
    std::vector<DeleteItem> items;
    if (!ParseDeleteItems(rows.member, items)) {
      list_pages::SendInvalidListName(context);
      return;
    }
    std::vector<std::string> book;
    // Nothing is deleted unless there are items and the book can be read, so list deletions also
    // need an existing book.
    if (!items.empty() && list_files::ReadExisting(folder, list_files::kAddressBook, book)) {
      for (const DeleteItem& item : items) {
        if (item.list) change(list_files::ListFile(item.text), [](Change&) { return Outcome::Remove; });
      }
      change(list_files::kAddressBook, [&](Change& c) {
        bool removed = false;
        for (const DeleteItem& item : items) {
          if (!item.list) removed = list_files::RemoveMember(c.lines, item.text) || removed;
        }
        // Keep leaves a missing book alone, Remove deletes an empty one, and the book is rewritten
        // only when a number was actually removed.
        if (!c.existed) return Outcome::Keep;
        if (c.lines.empty()) return Outcome::Remove;
        return removed ? Outcome::Write : Outcome::Keep;
      });
    }
  }
  // When Settle gives false, nothing more is answered from here.
  if (!changes.Settle(context)) return;
  // The page's own view opens or creates the book, as it always has.
  folder = list_files::ListFolder(context.account, true);
  // A missing book is written, empty, before the page is sent; an existing one is kept as it is.
  change(list_files::kAddressBook, [](Change& c) { return c.existed ? Outcome::Keep : Outcome::Write; });
  SendBook(context, folder);
}
