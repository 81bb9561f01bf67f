// The feature objects: the token's information, its default key container, and each role's PIN configuration and PIN
// policy. A reader answers one attribute with a value or an error. A writer looks at the attributes that are not yet
// answered, and changes the card only when the whole template is acceptable.
#pragma once

#include "Norvane/context.h"
#include "Norvane/objects/object_handle.h"
#include "PKCS11/data/template.h"

// Padded with blanks.
void nrv_getTokenLabel(NrvContext& ctx, PkcsAttr& attr);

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
