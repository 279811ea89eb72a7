// The conventions every page of the program's own follows: an edit marks the
// page changed (PSM_CHANGED) and sets ConfigurationChanged; the pending
// changes answer the sheet's question 2038; Cancel asks before dropping
// them; an apply after an edit sets ConfigurationApplied before the page
// writes its keys; Help opens the manual; and before installing or starting
// a service a page offers to save. Pages derive from it and write their keys
// in ApplyKeys.
#pragma once

#include <string>

#include "config/frame/form_model.h"

class ConfigPage : public FormModel {
 public:
  using FormModel::FormModel;

  int OnApply() final;
  int OnQuery(int question) override;
  bool OnQueryCancel() override;
  void OnHelp() override;

  // Validates and writes the page's keys: kApplyNoError, or
  // kApplyInvalidNoChangePage after RejectField (nothing of the page written).
  virtual int ApplyKeys() { return kApplyNoError; }

  // Before a service is installed or started: when changes are pending,
  // "Save configuration changes?"; Yes applies the sheet. False when the
  // action is to be abandoned (a page refused its input).
  bool SaveBeforeActing();

  // PSM_CHANGED for this page and ConfigurationChanged.
  void MarkChanged();

 protected:
  void Edited(const Control& control) override;
};

// The question Cancel asks while changes are pending (the sheet's own pages
// and the pages of a library alike); true when the sheet may close.
bool AskExitWithoutSaving(FormModel& page);
