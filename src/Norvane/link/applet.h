// Selects the card's applet, and reads its version and parameters.
#pragma once

#include "apdu/status_word.h"

struct NrvContext;

// Asks the applet whether it is still there. On success `sw` is Sw::ResetOrReselected when the card was reset or the
// applet selected anew since the last check. Without `renew`, nothing is repaired on the way.
VxResult nrv_checkAppletEx(NrvContext& ctx, Sw& sw, bool renew);
VxResult nrv_checkApplet(NrvContext& ctx, Sw& sw);

// Sends SELECT with the applet's identifier, in plain. The card forgets its logins and its session.
VxResult nrvSelectAid(NrvContext& ctx);

// Checks the applet, and selects it only when that shows the need.
VxResult nrv_selectApplet(NrvContext& ctx, bool renew);

// The same, unless the applet is known to be selected.
VxResult nrvEnsureAppletSelected(NrvContext& ctx, bool renew);

// Whether a card that gives this answer has some other applet selected, or none.
bool nrvIsAppletLost(Sw sw);

// Sets the card facts that follow from the applet's version.
VxResult nrv_loadAppletVersion(NrvContext& ctx);

struct AppletParams {
    uint8_t auth_key_type = 0;
    uint8_t auth_ratification_count = 0;
    uint8_t max_ELC_AUT = 0;
    uint8_t max_KENC_KMAC = 0;
    uint8_t max_RSA_ECC = 0;
    uint8_t app_opt = 0;
};

VxResult nrv_getAppletSpecificParams(NrvContext& ctx, AppletParams& params);

// Sets the FIPS flag and level of the card facts.
VxResult nrv_getAppletFipsConfig(NrvContext& ctx);

// The applet's options. Each is false on an applet too old to have it, and when the parameters cannot be read.
bool nrvAppOptVerify20(NrvContext& ctx);  // PINs are verified with Ins::Verify and not Ins::VerifyOdd
bool nrvAppletHasFlag08(NrvContext& ctx);
bool nrvAppletHasFlag20(NrvContext& ctx);
