// Who is logged in through one context, and the secrets with which it can log them in again. It is never shared with
// another context, and it is dropped as a whole when a card is bound.
#pragma once

#include <array>

#include "Norvane/roles.h"
#include "windows/protected_buffer.h"

struct RoleLogin {
    bool loggedIn = false;
    ProtectedBuffer cachedValue;  // the PIN, administrator key or session value that last logged the role in
};

struct LoginState {
    std::array<RoleLogin, kRoleCount> roles;

    // What the token layer and the frame go by. The frame keeps each only for as long as the card confirms it.
    bool userLoggedIn = false;
    bool adminLoggedIn = false;

    bool msSession = false;               // the user's cached value is a session value, not a PIN
    ProtectedBuffer virtualSessionValue;  // of the thin-client card's user
    ProtectedBuffer singleLogonPin;       // for the companion service

    // A key's own login, which lasts until the key has been used.
    bool secondAuth = false;
    ProtectedBuffer secondAuthPin;

    // The role must be valid.
    RoleLogin& of(NrvRole role) { return roles[nrv_roleToIndex(role)]; }
    const RoleLogin& of(NrvRole role) const { return roles[nrv_roleToIndex(role)]; }
};
