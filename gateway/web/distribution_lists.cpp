// "/DLists": the distribution lists of the request's account (or of everyone
// without logins) imported, listed, deleted, created and edited member by
// member, shown through the list templates. Every change goes through
// list_files, under the list's lock and as a whole new file.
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
using list_pages::Placeholder;
using list_files::HasMember;
using list_requests::kField;
using list_requests::kFlag;

namespace {

// X(member, "Name", maxChars, Rule).
#define DISTRIBUTION_LIST_ROWS(X)                              \
  X(name, "DListName", kField, Text)                           \
  X(action, "DListAction", kField, Text)                       \
  X(importData, "DListImportData", kWholeValue, Text)          \
  X(importReplace, "DListImportReplace", kFlag, YesNo)         \
  X(memberAction, "DListMemberAction", kField, Text)           \
  X(member, "DListMember", kField, Text)                       \
  X(memberName, "DListMemberName", kField, Text)
// Declares DistributionListRows from the rows above, read in one go from the request's form.
FORM_ROWS(DistributionListRows, DISTRIBUTION_LIST_ROWS);

// The state of one request: the folder and name it works on, and the changes whose outcome decides
// the answer.
struct Request {
  WebRequestContext& context;
  std::string folder;  // the account's lists
  std::string name;    // the list's, as given
  list_pages::Changes changes;

  // Runs the edit on the file through ChangeFile with the changes' ticket. A false result marks
  // the changes failed, for Settle to report.
  void Edit(std::string_view file, const std::function<Outcome(list_files::Change&)>& edit) {
    if (!list_files::ChangeFile(folder, std::string(file), edit, changes.ticket())) changes.Failed();
  }
};

void SendIndex(Request& r) {
  list_pages::SendTemplateOr404(r.context, "DList Index.htm", {{"DListIndex", list_files::ListNames(r.folder)}});
}

// The members page when the list exists, else the index.
void SendMembersOrIndex(Request& r) {
  std::vector<std::string> members, book;
  // A list that is missing or cannot be read sends the index instead.
  if (!r.name.empty() && list_files::ReadExisting(r.folder, list_files::ListFile(r.name), members)) {
    members.resize(std::min(members.size(), list_files::kMaxShown));
    (void)list_files::ReadExisting(r.folder, list_files::kAddressBook, book);  // none: no entries
    list_files::SortByName(book);
    book.resize(std::min(book.size(), list_files::kMaxShown));
    // The name shown is the stored one, taken from the list's path after the folder with its last
    // four characters cut, not the name as typed.
    const std::string stored = list_files::PathOf(r.folder, list_files::ListFile(r.name)).substr(r.folder.size());
    const std::vector<Placeholder> fill = {{"DListName", {stored.substr(0, stored.size() - 4)}},
                                           {"DListMembers", std::move(members)},
                                           {"AddrBookMembers", std::move(book)}};
    if (list_pages::SendTemplate(r.context, "DList Members.htm", fill)) return;
  }
  SendIndex(r);
}

void Import(Request& r, std::string_view data, bool replace) {
  const std::vector<list_files::Entry> entries = list_files::ParseImport(data, "dlist");
  r.Edit(list_files::ListFile(r.name), [&](Change& c) {
    // Replacing, or creating the list, always writes, even when no entries were imported.
    bool changed = replace || !c.existed;
    if (replace) c.lines.clear();
    for (const list_files::Entry& e : entries) {
      // Each added line is checked against as well. Importing A, B, B into a list holding A adds B
      // once, and A keeps its old name.
      if (HasMember(c.lines, e.member)) continue;  // kept with its old name
      c.lines.push_back(list_files::Line(e.member, e.name));
      changed = true;
    }
    return changed ? Outcome::Write : Outcome::Keep;
  });
}

void AddMember(Request& r, const std::string& member, const std::string& memberName) {
  r.Edit(list_files::ListFile(r.name), [&](Change& c) {
    if (HasMember(c.lines, member)) return Outcome::Keep;
    c.lines.push_back(list_files::Line(member, memberName));
    return Outcome::Write;
  });
  // A member given without a name leaves the address book untouched.
  if (memberName.empty()) return;
  // An entry already in the address book keeps its name. Taken after the
  // list's lock is given back: locks are never nested.
  r.Edit(list_files::kAddressBook, [&](Change& c) {
    if (HasMember(c.lines, member)) return Outcome::Keep;
    c.lines.push_back(list_files::Line(member, memberName));
    return Outcome::Write;
  });
}

void DeleteMember(Request& r, const std::string& member) {
  r.Edit(list_files::ListFile(r.name), [&](Change& c) {
    // A missing list stays missing rather than being created empty.
    if (!c.existed) return Outcome::Keep;
    const bool removed = list_files::RemoveMember(c.lines, member);
    // A list whose last member went is deleted, not kept as an empty file.
    if (c.lines.empty()) return Outcome::Remove;
    return removed ? Outcome::Write : Outcome::Keep;
  });
}

}  // namespace

void ProcessDistributionListRequest(WebRequestContext& context) {
  const DistributionListRows rows = DistributionListRows::Read(context.form());
  // The folder is first asked for with false. Actions that write ask again with true before they
  // edit.
  Request r{context, list_files::ListFolder(context.account, false), list_requests::Trimmed(rows.name), {}};
  // An empty folder, or a name that is not one plain path part, gets the invalid-name page and
  // nothing is touched.
  if (r.folder.empty() || (!r.name.empty() && !IsSafePathPart(r.name))) {
    list_pages::SendInvalidListName(context);
    return;
  }
  const std::string& action = rows.action;
  const auto is = [&action](std::string_view a) { return TextEqualsNoCase(action, a); };

  // Import with no data shows the import form for the named list, without touching it.
  if (is("Import") && !r.name.empty()) {
    const std::string& data = rows.importData;
    if (data.empty()) {
      list_pages::SendTemplateOr404(context, "DList Import.htm", {{"DListName", {r.name}}});
      return;
    }
    r.folder = list_files::ListFolder(context.account, true);
    Import(r, data, rows.importReplace);
    // Settle answers the request itself when it returns false. Only on true does the page below
    // follow.
    if (r.changes.Settle(context)) SendMembersOrIndex(r);
    return;
  }
  // List answers as plain text. With no name it gives the list names; otherwise "OK : name" and
  // the members, or one error line.
  if (is("List")) {
    std::vector<std::string> lines;
    if (r.name.empty()) {
      lines = list_files::ListNames(r.folder);
    } else if (list_files::ReadExisting(r.folder, list_files::ListFile(r.name), lines)) {
      lines.insert(lines.begin(), "OK : " + r.name);
    } else {
      lines = {"ERROR : " + r.name + " not found"};
    }
    list_pages::SendPlainText(context, lines);
    return;
  }
  if (!r.name.empty()) {
    if (is("Delete")) {
      // Delete works through the folder as first asked for, without the true form the other
      // changes use.
      r.Edit(list_files::ListFile(r.name), [](Change&) { return Outcome::Remove; });
      if (r.changes.Settle(context)) SendIndex(r);
      return;
    }
    r.folder = list_files::ListFolder(context.account, true);
    if (is("Add")) {
      // Add creates the list empty only when it does not exist yet. An existing list keeps its
      // members.
      r.Edit(list_files::ListFile(r.name), [](Change& c) { return c.existed ? Outcome::Keep : Outcome::Write; });
    } else {
      const std::string& memberAction = rows.memberAction;
      const std::string member = list_requests::Member(rows.member);
      // A member action other than Add or Delete, or an empty member, changes nothing. The members
      // page is still sent after Settle.
      if (!member.empty() && TextEqualsNoCase(memberAction, "Add")) {
        AddMember(r, member, std::string(list_files::NameOf(rows.memberName)));
      } else if (!member.empty() && TextEqualsNoCase(memberAction, "Delete")) {
        DeleteMember(r, member);
      }
    }
    if (!r.changes.Settle(context)) return;
  }
  // With no name this reaches the index, through SendMembersOrIndex.
  SendMembersOrIndex(r);
}
