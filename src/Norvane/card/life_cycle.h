// Binds a context to a file-system card, configures it, and lets it go again.
#pragma once

#include "Norvane/context.h"

// Keeps the card facts when they are configured and the applet is as it was left; else resets them.
VxResult nrv_Init(NrvContext& ctx);

// Loads the token's configuration unless that was done. `force` ends secure messaging and loads it anew.
VxResult nrv_postInitEx(NrvContext& ctx, bool force);
VxResult nrv_postInit(NrvContext& ctx);

// Drops the cached PINs; and, unless the setting "ReleaseSM" is 0, the session and the configuration.
VxResult nrv_Final(NrvContext& ctx);

VxResult nrv_Lock(NrvContext& ctx);
VxResult nrv_Unlock(NrvContext& ctx);

// Empties both caches.
void nrv_InvalidateCache(NrvContext& ctx);

// Whether the setting "NorvaneApplets" was 1 when a card was last configured. Configuring a card reads it again.
bool nrv_usesAppletNames();
void nrv_refreshAppletNames();
