// The roles of one card, and the values with which a context can log them in again.
#pragma once

#include "Norvane/context.h"

// The card's name for the role's PIN; on the .NET card, the role's index. 0xFF for what is no role.
uint8_t nrv_roleToPinRef(const NrvContext& ctx, NrvRole role);

// The thin-client card has the first two roles only.
size_t nrv_getRolesCount(const NrvContext& ctx);

// Replaces the role's cached value. An empty value only drops the old one, and leaves the logged-in flags as they are.
VxResult nrv_setRolePinCache(NrvContext& ctx, NrvRole role, bool loggedIn, ByteView value);

// The same for a session PIN. The user's also becomes the PIN of single logon.
VxResult nrv_setRoleSessionPin(NrvContext& ctx, NrvRole role, ByteView value);

// Sets the role's flag, and for the user and the administrator also the one that the token layer reads.
void nrv_markLoggedIn(NrvContext& ctx, NrvRole role, bool loggedIn);
