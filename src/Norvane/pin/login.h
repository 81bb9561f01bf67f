// The two ways in which the engine logs a role in: with a PIN that the caller has, or with whatever it takes.
#pragma once

#include <optional>

#include "Norvane/context.h"
#include "Norvane/pin/auth_type.h"
#include "Norvane/pin/pin_value.h"

// Tries the role's cached value, then the card's own login state, then the holder. With `verifyOnly` the holder is not
// asked, and a role that is not logged in passes: the card will refuse the operation itself.
VxResult nrv_ensureLoginRole(NrvContext& ctx, NrvRole role, bool verifyOnly = false);
VxResult nrv_ensureLoginUser(NrvContext& ctx);   // may prompt
VxResult nrv_ensureLoginAdmin(NrvContext& ctx);  // verifies only

// What a login from outside the engine asks beyond the PIN.
struct LoginRoute {
    // The token layer's user type of the role, for a login whose card format and linked-PIN configuration are
    // checked first: a role that links leave out is refused.
    std::optional<UserType> checkedAs;
    // Role 3 is refused under its challenge-response configuration.
    bool refuseRole3 = false;
    // How the role authenticates with this PIN, where the caller has decided it already.
    std::optional<AuthType> authType;
};

// Derives the card's value from the PIN, and logs in both roles of a link. A wrong PIN is CKR_PIN_INCORRECT, a blocked
// one CKR_PIN_LOCKED. After a failure the role is logged out and has no cached value.
VxResult nrv_LoginRole(NrvContext& ctx, NrvRole role, OptionalPin pin, const LoginRoute& route = {});

// Under role 3's challenge-response configuration logs `text` and fails; on any other card passes.
VxResult nrv_refuseUnderRole3Config(const NrvContext& ctx, const char* text);

struct RoleValue {
    NrvRole role = NrvRole::None;
    ByteView value;
};

// Attempts both logins and returns the first failure. Success caches both values with `loggedIn`.
VxResult nrv_authenticateLinkRoles(NrvContext& ctx, bool loggedIn, const RoleValue& source, const RoleValue& target);
