// The two maintenance threads of the multimedia user store that the centre's
// main starts once: moving users' quota and error files from the flat users
// folder into each user's own folder, and the store's one-time conversion.
#pragma once

// Files "<user>-<...>.QTA" and "<user>-<...>.ERR" lying directly in
// GetPavoUsersDirectory() go into GetMMSUserDirectory(user). A quota file
// whose counterpart is there already is merged into it day by day (the
// larger count), then deleted; an error file whose counterpart is there is
// deleted. A file that cannot be moved or merged stays for the next start.
// Stops early once StopRequested is set.
void MovePavoUsersFiles();
// Pavodll's PavoMigrateUserDB, once.
void PavoMigrateUserDBThread();
