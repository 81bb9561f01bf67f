// The object that the file-system card's applet keeps for each PIN: its access conditions, tries and policy.
#pragma once

#include "Norvane/context.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/pin_records.h"

// The public cache is asked with `isPubCache` or when the card facts say that retry counts are cached; else the
// private one.
VxResult nrv_getPinInfoData(NrvContext& ctx, NrvRole role, PinInfoData& data, bool isPubCache = false);

// Writes the fields that fieldsPresent names. Only Df21, Policy and Df41 can be written.
VxResult nrv_setPinInfoData(NrvContext& ctx, NrvRole role, const PinInfoData& data);

// The role's policy object (tag DF3F) as the applet holds it, and written whole. VXR_NOT_FOUND when the role has
// none, VXR_BAD_DATA for one of another size.
VxResult nrv_getPinInfoBuf(NrvContext& ctx, NrvRole role, CardPolicyBlock& block);
VxResult nrv_setPinInfoDataBuf(NrvContext& ctx, NrvRole role, const CardPolicyBlock& block);

// The name of the role's entry, for those who drop it from one cache only.
CacheName pinInfoDataName(NrvRole role);

// From both caches.
void nrv_dropPinInfoData(NrvContext& ctx, NrvRole role);

// Whether the role's PIN must travel under secure messaging.
VxResult nrv_isPinSM(NrvContext& ctx, NrvRole role, bool& isPinSM);

// Secure messaging until the end of the scope, if the role's PIN needs it and the card does not have it all the time.
class [[nodiscard]] PinSmScope : Pinned {
public:
    explicit PinSmScope(NrvContext& ctx) : ctx_(ctx), sm_(ctx) {}

    VxResult openFor(NrvRole role);
    void close() { sm_.close(); }

private:
    NrvContext& ctx_;
    SmScope sm_;
};
