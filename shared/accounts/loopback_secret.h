// The password of the loop-back account "localsystem": made once per
// installation at random and kept in the private data folder, readable by
// its owner alone. Both services read it: the gateway's web port checks it,
// and every loop-back client (the gateway's post to the centre, the centre's
// submissions to the gateway) sends it.
#pragma once

#include <string>
#include <string_view>

// The file's name in the private data folder.
inline constexpr std::string_view kLoopbackSecretFile = "LOCALSYSTEM.KEY";

// The secret, read once (made first when there is none); "" when it can be
// neither read nor made, and then no loop-back login passes.
std::string LoopbackSecret();

// True when password is the secret (letters in either case), compared in time
// that does not depend on where they differ.
bool IsLoopbackSecret(std::string_view password);

// Forgets the secret read, for tests that change the data folder.
void ForgetLoopbackSecretForTests();
