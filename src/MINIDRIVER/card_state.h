// Keeps a token in step with the card in its reader. Between two calls the card may have been reset, removed, replaced,
// or changed by another process.
#pragma once

#include "PKCS11/token/token.h"

// Binds the card anew when the reader's state has changed, reads its marker, keeps only the logins that it confirms,
// and opens both caches. With `force` the card is bound and configured anew whatever the reader says. `newMarker` is
// for a call that has just written one: what the caches hold is carried over to it.
VxResult cmUpdateTransactionEx(Token& token, bool force, const CardMarker* newMarker = nullptr);

// The same, tried once more with force when it fails.
VxResult cmUpdateTransaction(Token& token);

// Under the token's marker, without asking the card.
void cmOpenCaches(Token& token);

// Declares what the open caches hold valid for this marker, and writes the public one's file.
void cmCloseCaches(Token& token, const CardMarker& marker);

void cmSync(Token& token, SyncDirection direction);
