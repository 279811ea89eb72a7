// The "SMS Users" page: the gateway's accounts (name and full name) with
// their Edit, Add, Delete and Stats, the default message limits and the
// per-user outbound queues. Account changes are written at once through the
// account file the page holds open while it lives; the limit and queue keys
// on apply. Made by the page rows of sheet_pages.cpp.
#pragma once

#include <memory>

#include "config/frame/form_model.h"

std::unique_ptr<FormModel> MakeUsersPage();
