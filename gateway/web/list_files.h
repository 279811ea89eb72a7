// The distribution list files and the address book as the web pages change
// them: one member per line ("member" or "member - name", CR LF), members
// compared without regard to case by the text up to the first blank. Every
// change of one file is made under an exclusive lock on a lock file beside it
// and written as a whole new file, so concurrent requests never lose each
// other's lines and readers (the list expansion, the mail server) see the
// old list or the new one, never a part. Used by /DLists and /AddrBook.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_publish.h"

namespace list_files {

constexpr std::string_view kAddressBook = "ADDRESS.LST";
constexpr size_t kMaxShown = 100000;  // lists and entries on a page

// A member as a line stores it: the text up to the first character at or below a blank.
std::string_view MemberOf(std::string_view line);
// A name as a line stores it: cut at the first control character.
std::string_view NameOf(std::string_view text);
// Whether a line holds the member; removing every line that does (true when one went).
bool HasMember(const std::vector<std::string>& lines, std::string_view member);
bool RemoveMember(std::vector<std::string>& lines, std::string_view member);
// "member" or "member - name".
std::string Line(std::string_view member, std::string_view name);

// The lines of a list file (a byte-order mark skipped, empty lines left
// out); empty when it is missing or no regular file.
std::vector<std::string> ReadLines(const std::string& path);

// The folder of the account's lists, created when create is set; empty when
// the account's name may not be a folder name or the folder is not inside
// DLists (a link put there).
std::string ListFolder(std::string_view account, bool create);

// One file's change under its lock: edit gets the current lines and returns
// what becomes of them: Keep leaves the file alone, Write replaces it whole
// (creating it; an empty list is written as an empty file), Remove deletes
// it. False when the lock was not had in time or the write failed.
enum class Outcome { Keep, Write, Remove };
struct Change {
  bool existed = false;
  std::vector<std::string> lines;
};
[[nodiscard]] bool ChangeFile(const std::string& folder, const std::string& file,
                              const std::function<Outcome(Change&)>& edit, FlushTicket* ticket);

// The path of file in folder: the existing entry found without regard to
// case, else the name as given.
std::string PathOf(const std::string& folder, std::string_view file);
// The lines of that file (ReadLines); nothing when it is not there.
bool ReadExisting(const std::string& folder, std::string_view file, std::vector<std::string>& lines);
// "<name>.TXT".
std::string ListFile(std::string_view name);

// The list names of the folder (the "*.TXT" regular files without their
// extension), in directory order, at most kMaxShown.
std::vector<std::string> ListNames(const std::string& folder);

// Sorts entries by the name after their member, without regard to case.
void SortByName(std::vector<std::string>& entries);

// An import text's entries: white space skipped before each; the member (up
// to 100 characters above blank other than "," and ";") cleaned as a phone
// number, then blanks, one optional "-", "," or ";", blanks, then the name
// up to the next control character (at most 100). Entries without a member
// are left out; each is shown on the console under the prefix's names.
struct Entry {
  std::string member, name;
};
std::vector<Entry> ParseImport(std::string_view text, std::string_view consolePrefix);

}  // namespace list_files
