// File and directory helpers of the gateway, the centre and the configuration
// program: wildcard counts, line-by-line reading of text files, copying the
// rest of a file, deleting a directory tree, unique and safe file names.
// Files are plain descriptors; paths use "/".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

// ---- Existence and counts ------------------------------------------------------
// Windows-style file pattern: "*" and "?", "*.*" matches every name, and
// letters match without regard to ASCII case, since writers name files
// ".req" while readers ask for "*.REQ".
bool MatchFilePattern(std::string_view pattern, std::string_view name);

// Patterns are a folder path and a name pattern as above (a path without
// wildcards names one entry exactly).
int FileExists(const char* pathOrWildcard);      // 1 when anything matches
int CountFiles(const char* wildcard);            // matching entries that are not directories
int CountMatchingFiles(const char* pattern);     // the same, 0 when nothing matches
int IsExistingFile(const char* path);            // 1 when it exists and is not a directory

// ---- Positions and lines -----------------------------------------------------------
// lseek with method SEEK_SET / SEEK_CUR / SEEK_END: the new position, or -1
// on failure (0 is a valid position, so it cannot mean failure).
int64_t SetFilePosition(int fd, int64_t distance, int method);

// Reads one line from the current position into out (size bytes): CR LF, a
// lone CR or a lone LF ends it and is consumed; CR CR turns the first CR into
// a blank and ends the line at the second (with an LF behind it); leading
// Ctrl-Z characters are dropped. A line too long for out is cut just after its
// last blank (the next read starts behind that blank), or taken whole as one
// block when it has no blank; at most 4095 bytes are taken per call. The file
// position is left just behind what was consumed. 1, or 0 with an empty out at
// the end of the file or on a read error.
[[nodiscard]] int ReadFileLine(int fd, char* out, size_t size);
[[nodiscard]] bool ReadFileLine(int fd, std::string& line, size_t size = 4096);
// The same rules over text already read: the next line of rest, which moves
// behind it. False at its end. A file read once and split here costs one
// read instead of a read and two seeks per line.
[[nodiscard]] bool TakeTextLine(std::string_view& rest, std::string& line, size_t size = 4096);
// The same without copying the line: it views rest's storage, valid while that
// lives (a CR read as a blank is written into it).
[[nodiscard]] bool TakeTextLineView(std::span<char>& rest, std::string_view& line, size_t size = 4096);
// Reads from the position to the end; false on a read error or when there is
// more than limit bytes.
[[nodiscard]] bool ReadRestOfFile(int fd, std::string& out, size_t limit);
// Up to 511 bytes (and size - 1) as one line, same end-of-line and Ctrl-Z
// rules, without cutting at blanks.
[[nodiscard]] int ReadShortFileLine(int fd, char* out, size_t size);
// Reads three bytes; unless they are EF BB BF the position is set back.
void SkipUTF8BOM(int fd);
// Copies from the source's position to its end into the target at its
// position, then ends the target there. 1 on success, 0 on a failed write.
[[nodiscard]] int CopyFileContents(int source, int target);

// ---- Directories -------------------------------------------------------------------
// Deletes the directory with every file and sub-directory in it. Refuses an
// empty path, "/" and paths with a "." or ".." component at the end or ".."
// anywhere; never follows a symbolic link (a link inside the tree is removed
// as a link, a link given as the path is refused), so nothing outside the tree
// is touched. Failures on single entries are ignored; true when the directory
// is gone.
[[nodiscard]] bool DeleteDirectoryTree(const char* path);

// Folder of the running program with a trailing "/", computed once.
std::string GetModuleDirectory();
void GetModuleDirectory(char* out, size_t size);

// ---- Files shipped beside the programs ------------------------------------------------
// The file at relative ("HTML\SUBMITOK.HTM": "\" or "/" between names) under
// folder, each name found without regard to case (the exact spelling first),
// opened for reading, never through a link. Invalid when there is none.
[[nodiscard]] UniqueFd OpenFileNoCase(const std::string& folder, std::string_view relative);
// The folders on the way to that file, found the same way and opened in turn
// (folder's own first); ends at the first that is missing. A lookup that
// found no file stays valid while none of them changes.
[[nodiscard]] std::vector<UniqueFd> OpenFoldersNoCase(const std::string& folder, std::string_view relative);
// The same in the program folder (GetRealProgramDirectory): templates and
// pages the build copies beside the programs.
[[nodiscard]] UniqueFd OpenProgramFile(std::string_view relative);

// ---- File names ----------------------------------------------------------------------
// False when the text holds "?", "*", ":", "/", "\" or "|".
bool IsValidFileName(std::string_view text);
// Replaces each "?", "*", ":", "/", "\" and "|", and each control character
// (below 0x20 and 0x7F: a name that reaches a text file must stay on its line),
// by "-"; returns the end of the text.
char* SanitizeFileName(char* text);
void SanitizeFileName(std::string& text);
// The path with the extension of its file name (from its last ".", folders
// not counted) replaced by extension, or extension appended when it has none.
std::string WithExtension(std::string_view path, std::string_view extension);
// Replaces the path by the first that does not exist among the path with 1,
// 2, ... 100 inserted before the extension of its file name (appended when it
// has none); when all exist (or the result would not fit size) it is left.
void MakeUniqueFileName(std::string& path);
void MakeUniqueFileName(char* path, size_t size);
