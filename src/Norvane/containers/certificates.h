// Certificates stored by the engine: in the container whose key they certify, or, without one, as root certificates
// under indices above the card's containers. Each is one file in "mscp", compressed where that makes it smaller.
#pragma once

#include <optional>

#include "Norvane/containers/container_map.h"
#include "Norvane/key_spec.h"
#include "Norvane/object_handle.h"
#include "Norvane/roles.h"
#include "data/template.h"

struct NrvContext;

// Whether the certificate may be used to log on to Windows with the card.
bool nrv_isSmartCardLogonCert(ByteView certificate);

// The container in use, with no certificate yet, whose key is `publicKey`: an RSA modulus, or the X coordinate of a
// point. None when no container has it.
VxResult nrv_getContainerByPubKey(NrvContext& ctx, ByteView publicKey, std::optional<ContainerIndex>& index);

// The index of the certificate file that holds the certificate, compressed or not. None when no file does.
VxResult nrv_getCertObjectByValue(NrvContext& ctx, bool isPrivate, ByteView certificate,
                                  std::optional<ContainerIndex>& index);

// The index that follows the card's containers and every root certificate's. CKR_DEVICE_MEMORY when no index up to
// 255 is left.
VxResult nrv_containerGetFreeRoot(NrvContext& ctx, ContainerIndex& index);

// The certificate goes to its key's container, or else among the root certificates. VXR_EXISTS when the card holds it
// already.
VxResult nrv_createCertificate(NrvContext& ctx, const PkcsTemplate& tmpl, NrvObjectHandle& handle);

struct NewCertificate {
    bool isPrivate = false;
    NrvRole role = NrvRole::User;
    ContainerIndex index = 0;
    KeySpec keySpec = KeySpec::None;
    std::string_view fileName;
    ByteView certificate;
    bool isLogon = false;  // makes its container the default one
};

// Replaces a file of that name. Nothing of it is left on the card when a step fails.
VxResult nrv_createCertObject(NrvContext& ctx, const NewCertificate& certificate);

// The handle of the certificate of a container's key, signature or exchange, as the object view lists it.
// NrvObjectHandle::Invalid for a container that is not in use.
VxResult nrv_md_getCertHandle(NrvContext& ctx, ContainerIndex index, bool signature, NrvObjectHandle& handle);
