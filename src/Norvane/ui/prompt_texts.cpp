#include "Norvane/pin/pin_info.h"
#include "Norvane/ui/prompt.h"

namespace {

// By the purpose byte of the role's PIN information.
constexpr std::wstring_view kPurposeNames[] = {
    L"Authentication PIN", L"Digital Signature PIN", L"Encryption PIN",   L"Non-Repudiation PIN",
    L"Administrator PIN",  L"Primary Card PIN",      L"Unblock User PIN",
};

std::wstring_view purposeName(uint8_t purpose) {
    return purpose < std::size(kPurposeNames) ? kPurposeNames[purpose] : L"PIN";
}

VxResult purposeNameOf(NrvContext& ctx, NrvRole role, std::wstring_view& name) {
    NrvPinInfo info;
    VX_TRY(nrv_getPinInfo(ctx, role, info));
    name = purposeName(info.purpose);
    return VXR_OK;
}

// The pin pad names roles by their place on the card, and the CC card's static profile by their use.
std::wstring_view pinPadName(const NrvContext& ctx, NrvRole role) {
    switch (role) {
        case NrvRole::User: return L"User PIN";
        case NrvRole::Admin: return L"Administrator PIN";
        case NrvRole::Role3:
            return ctx.facts.isCC && ctx.facts.isStaticProfile ? L"Digital Signature PIN" : L"Role#3 PIN";
        case NrvRole::Role4: return ctx.facts.isStaticProfile ? L"Digital Signature PUK" : L"Role#4 PIN";
        case NrvRole::Role5: return L"Role#5 PIN";
        case NrvRole::Role6: return L"Role#6 PIN";
        case NrvRole::Role7: return L"Role#7 PIN";
        default: return L"PIN";
    }
}

PromptText compose(std::wstring_view before, std::wstring_view name, std::wstring_view after) {
    PromptText text;
    text.appendCut(before);
    text.appendCut(name);
    text.appendCut(after);
    return text;
}

}  // namespace

VxResult getMessage(NrvContext& ctx, NrvRole role, PromptText& text) {
    std::wstring_view name;
    VX_TRY(purposeNameOf(ctx, role, name));
    text = compose(L"Enter the ", name, L".");
    return VXR_OK;
}

PromptText getMessageForPinpad(const NrvContext& ctx, NrvRole role, bool change) {
    return compose(change ? L"Change the " : L"Enter the ", pinPadName(ctx, role), L" via the PIN Pad reader.");
}

VxResult getLockedMessage(NrvContext& ctx, NrvRole role, PromptText& text) {
    std::wstring_view name;
    VX_TRY(purposeNameOf(ctx, role, name));
    text = compose({}, name, L" is locked.");
    return VXR_OK;
}
