// The card's root and intermediate certificates: one certificate bag in "mscp\msroots", stored compressed. Each
// certificate has a handle that follows from its content, and an entry in the public cache.
#pragma once

#include "Norvane/object_handle.h"
#include "TOOL/base/buffer.h"
#include "TOOL/base/vector.h"

struct NrvContext;

// The bag, expanded. VXR_NOT_FOUND on a card that has no store.
VxResult readMSROOTSFile(NrvContext& ctx, Buffer& bag);

// Keeps each certificate of the bag in the public cache under its place in the bag, and appends its handle.
// Certificates that cannot be read are left out and take no place.
VxResult listHandlesMSROOTS(NrvContext& ctx, ByteView bag, Vector<NrvObjectHandle>* handles);

// 0x82 in the top byte, then the first three bytes of the certificate's SHA-256, the first lowest.
VxResult nrv_msrootsCertHandle(ByteView certificate, NrvObjectHandle& handle);

// Replaces the store, creating it and its directory when they are missing.
VxResult nrv_writeMSROOTSFile(NrvContext& ctx, ByteView bag);

// Appends the handles of all certificates, from the cache when it holds them. Without a list it only fills the cache.
VxResult nrv_MSROOTS_Read(NrvContext& ctx, Vector<NrvObjectHandle>* handles);

// CKR_OBJECT_HANDLE_INVALID when no certificate has the handle.
VxResult nrv_MSROOTS_GetCert(NrvContext& ctx, NrvObjectHandle handle, Buffer& certificate);

VxResult nrv_MSROOTS_AddCert(NrvContext& ctx, ByteView certificate);
VxResult nrv_MSROOTS_AddCerts(NrvContext& ctx, std::span<const ByteView> certificates);

// Removing a certificate that is not there succeeds and writes nothing.
VxResult nrv_MSROOTS_DeleteCert(NrvContext& ctx, ByteView certificate);
VxResult nrv_MSROOTS_DeleteCert2(NrvContext& ctx, NrvObjectHandle handle);
