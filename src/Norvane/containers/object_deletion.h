// Removing the containers' objects: a certificate, a public key or a private key, each with what the card keeps of it
// besides. And the two rules that deletions and attribute reads share: which keys belong to the CC signature role,
// and which objects may change.
#pragma once

#include "Norvane/object_handle.h"
#include "TOOL/base/result.h"

struct NrvContext;

// A key of the card's CC signature role, on a CC card with a static profile. VXR_BAD_ARGUMENT for a handle that
// names no key or certificate of a container.
VxResult nrv_isCCKey(NrvContext& ctx, NrvObjectHandle handle, bool& isCC);

// CKR_ATTRIBUTE_READ_ONLY for a key of a read-only container, or its certificate when that is locked.
VxResult nrv_checkContainerModifiable(NrvContext& ctx, NrvObjectHandle handle);

// The certificate's object file goes, and a root certificate leaves the root store; the "mscp" file itself is the
// minidriver's to delete. VXR_FILE_READ_ONLY for a locked certificate.
VxResult nrv_delCertObject(NrvContext& ctx, NrvObjectHandle handle);
VxResult nrv_delCACertMDObject(NrvContext& ctx, NrvObjectHandle handle);
VxResult nrv_delPubKey(NrvContext& ctx, NrvObjectHandle handle);

// The card's key and its slot in the container; the container is free once both of its slots are.
// VXR_CONTAINER_READ_ONLY for a read-only container.
VxResult nrv_delPrvKey(NrvContext& ctx, NrvObjectHandle handle);
