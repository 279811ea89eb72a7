// The view state of the configuration UI as the browser reads it: one JSON
// object with the sheet (its pages, the controls of the pages made), the
// open boxes and dialogs, the busy overlay, the files the user may open and
// the text shown once the program has ended. Written on the UI thread after
// every act (UiSession::Publish); HTTP threads hand out the text as it is.
#pragma once

#include <string>

class UiSession;

// instance: this run of the program (a relaunched one has another, and the
// page reloads on seeing it).
std::string WriteUiView(const UiSession& session, const std::string& instance);
