// The queue and inbox viewers: one dialog model for the outbound queue, the
// received text messages and the received multimedia messages (a list of
// up to 100,000, sortable by any column, rebuilt every minute, messages
// viewed or deleted), and the details of a received multimedia message with
// its parts. Paths are built here from the list's own entries and the
// header's lines, never taken from the browser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/frame/form_model.h"
#include "config/pages/message_lists.h"

class MessageViewer : public FormModel {
 public:
  explicit MessageViewer(MessageListKind kind);
  void OnInit() override;
  void OnTimer(unsigned id) override;
  void OnDestroy() override;
  void OnCommand(const std::string& id, CommandKind kind) override;

  const std::vector<MessageEntry>& entries() const { return entries_; }
  int sortState() const { return sort_; }

 private:
  void Show(const std::string& keep);
  std::string SelectedPath() const;  // field 0 of the selected entry, or empty
  void Sort(int column);
  void Rebuild();
  void View();
  void Delete();

  MessageListKind kind_;
  std::string root_;
  std::vector<MessageEntry> entries_;
  uint32_t seen_ = 0;
  int sort_ = 0;  // 0 none; +c / -c ascending or descending by field c
};

// "MMS Message Details": the header text and the parts it names.
class MMSViewDialog : public FormModel {
 public:
  explicit MMSViewDialog(std::string headerPath);
  void OnInit() override;
  void OnCommand(const std::string& id, CommandKind kind) override;
  // The parts listed: each part's path, checked to lie in the inbound folder.
  struct Part {
    std::string line;  // as listed: name and type
    std::string path;  // resolved, or empty when refused
    std::string type;
  };
  const std::vector<Part>& parts() const { return parts_; }

 private:
  void ViewPart();
  std::string headerPath_;
  std::vector<Part> parts_;
};

// Deletes a queue file the gateway holds as soon as it lets go: every 5 s
// for up to 120 s from its start, on its own thread.
void StartDeleteQueueFileThread(const std::string& path);

// How a message part goes to the browser: as text, inline with its type
// (images, audio and video that do not run), or as a download.
enum class PartShown { kText, kInline, kDownload };
PartShown HowToShowPart(const std::string& listLine, const std::string& path, const std::string& type);
