// The administration pages the dispatcher hands requests to (each in a file
// of its own): gateway accounts, multimedia users, status, XML status and log
// files. Each answers its request whole through the context; the dispatcher
// has checked the address list and the administrator login.
#pragma once

struct WebRequestContext;

// The lists start at their first group with nothing selected when shown
// from the index form.
void ShowSMSUsersPage(WebRequestContext& context);
void ProcessAdminRequestPostSMSUsers(WebRequestContext& context);
void ShowUsersPage(WebRequestContext& context);
void ProcessAdminRequestPostUsers(WebRequestContext& context);
void ShowStatusPage(WebRequestContext& context);
void ShowXMLStatusPage(WebRequestContext& context);
void ShowLogFilesPage(WebRequestContext& context);
