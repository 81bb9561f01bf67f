// The objects of the containers: each key as a public and a private key object, and each certificate file as a
// certificate object. Lists find their handles, and builders answer one attribute each from the card's records, keys
// and files.
#pragma once

#include "Norvane/context.h"
#include "Norvane/object_handle.h"
#include "TOOL/base/vector.h"
#include "data/template.h"

// Whether lists show only the objects of the role that the template names.
bool nrv_isMultiSlot(NrvContext& ctx);

// `objectClass` is one of the four key classes.
VxResult nrv_formatListContainers(NrvContext& ctx, const PkcsTemplate& tmpl, ObjectClass objectClass,
                                  Vector<NrvObjectHandle>& handles, bool multiSlot);

// The root store's certificates, then those of "mscp", then for a template that asks for device objects those of a
// signing reader. A root certificate that "mscp" holds too is listed once, under its file.
VxResult nrv_formatListCertificates(NrvContext& ctx, const PkcsTemplate& tmpl, Vector<NrvObjectHandle>& handles,
                                    bool multiSlot);

VxResult nrv_formatCertAttr(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr);
VxResult nrv_formatCACertAttrMD(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr);
VxResult nrv_formatRsaPubKeyAttr(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr);
VxResult nrv_formatRsaPrvKeyAttr(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr);
VxResult nrv_formatEccPubKeyAttr(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr);
VxResult nrv_formatECCPrvKeyAttr(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr);

// The user type that guards the key of the handle.
VxResult nrv_getKeyRoleID(NrvContext& ctx, NrvObjectHandle handle, UserType& userType);

// Whether the card made the key itself. CKR_KEY_HANDLE_INVALID when the card cannot say and the container is free.
VxResult nrv_isKeyGenerated(NrvContext& ctx, NrvObjectHandle handle, bool& generated);

// The container's name in the container map, as the token layer names the container of a key. CKR_FUNCTION_FAILED for
// a container that is not in use.
VxResult nrv_getContainerNameFull(NrvContext& ctx, ContainerIndex index, PkcsAttr& attr);

// The sum of the recorded sizes of a certificate's two files, or the length of a root-store certificate.
VxResult nrv_formatGetObjectSize(NrvContext& ctx, NrvObjectHandle handle, uint32_t& size);
