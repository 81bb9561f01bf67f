// The reader's own account of its card: whether one is present, and a counter of insertions and removals.
#pragma once

#include "PKCS11/token/token.h"

// Refreshes token.scardState, at most once a second, and not at all with `force`.
VxResult cmCheckCardPresent(Token& token, bool force);
