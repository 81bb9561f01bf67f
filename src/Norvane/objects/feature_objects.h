// The feature objects: the token's information, its default key container, and each role's PIN configuration and PIN
// policy. A reader answers one attribute with a value or an error. A writer looks at the attributes that are not yet
// answered, and changes the card only when the whole template is acceptable.
#pragma once

#include "Norvane/context.h"
#include "Norvane/object_handle.h"
#include "Norvane/pin_records.h"
#include "TOOL/base/vector.h"
#include "data/template.h"

// Padded with blanks.
void nrv_getTokenLabel(NrvContext& ctx, PkcsAttr& attr);

// The attributes of the token-information object that say what the card and its reader are.
uint8_t nrv_getFipsLevel(NrvContext& ctx);
void nrv_getFipsLabelAttr(NrvContext& ctx, PkcsAttr& attr);  // empty on a card that is not FIPS certified
void nrv_getModelAttr(NrvContext& ctx, PkcsAttr& attr);
void nrv_getHwInternalAttr(NrvContext& ctx, PkcsAttr& attr);

VxResult nrv_formatReadTokenObjAttr(NrvContext& ctx, PkcsAttr& attr);

VxResult nrv_formatReadCapiAttr(NrvContext& ctx, PkcsAttr& attr);
VxResult nrv_formatWriteCapi(NrvContext& ctx, PkcsTemplate& tmpl);

VxResult nrv_formatReadPinPolicy(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr);
VxResult nrv_formatWritePinPolicy(NrvContext& ctx, NrvObjectHandle handle, PkcsTemplate& tmpl);

VxResult nrv_formatReadPinConfig(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr);
VxResult nrv_formatWritePinConfig(NrvContext& ctx, NrvObjectHandle handle, PkcsTemplate& tmpl);

// These append one handle for each role.
VxResult nrv_listPinConfigObjects(NrvContext& ctx, Vector<NrvObjectHandle>& handles);
VxResult nrv_listPinPolicyObjects(NrvContext& ctx, Vector<NrvObjectHandle>& handles);

// The role of a PIN-configuration or PIN-policy object; NrvRole::None for a handle that names none.
NrvRole nrv_roleOfFeatureHandle(NrvObjectHandle handle);
VxResult nrv_listRoleObjects(NrvContext& ctx, ObjectClass objectClass, Vector<NrvObjectHandle>& handles);

// What a policy says of one class of characters (a kCharset* bit).
inline constexpr uint32_t kRuleAllowed = 0;
inline constexpr uint32_t kRuleForbidden = 1;
inline constexpr uint32_t kRuleRequired = 2;

uint32_t nrv_charsetRule(const PinPolicy& policy, uint8_t bit);
// Any other rule changes nothing.
void nrv_setCharsetRule(PinPolicy& policy, uint8_t bit, uint32_t rule);
