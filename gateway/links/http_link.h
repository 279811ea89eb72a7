// The HTTP SMSC link kind, for links named "HTTP - ...". Its branch does not
// run yet: it fails each connection attempt, so the link reports, backs off
// and its backups take over.
#pragma once

#include <memory>

#include "gateway/links/link_thread.h"

std::unique_ptr<LinkBranch> MakeHttpBranch(LinkThread& t);
