// "Event Log" of the Service page: the events the services wrote under their
// source, newest first, read forward every 5 s from where the last read
// ended (128 KiB at a time), and the clearing of the log.
#pragma once

#include <cstdint>
#include <string>

#include "config/frame/form_model.h"

class EventLogDialog : public FormModel {
 public:
  EventLogDialog();
  void OnInit() override;
  void OnTimer(unsigned id) override;
  void OnDestroy() override;
  void OnCommand(const std::string& id, CommandKind kind) override;

  // The bound on the lines the list holds.
  static constexpr size_t kMaxLines = 32767;
  static constexpr size_t kReadBytes = 0x20000;

 private:
  void Refresh();
  void Clear();
  // The next record to show (0: from the oldest) and where the file's read goes on.
  uint64_t nextRecord_ = 0;
  uint64_t offset_ = 0;
};
