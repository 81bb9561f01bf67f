// The certificates of a sign-what-you-see reader as objects of the card: the reader's own ones, and the entries of
// its authorities. The index of such a handle is the number by which the reader gives the certificate.
#pragma once

#include "Norvane/context.h"
#include "Norvane/object_handle.h"
#include "TOOL/base/vector.h"
#include "data/attribute.h"

// The reader lists each kind under one item of its map.
inline constexpr size_t kMaxReaderCertificates = 10;

// Appends a handle for each of the reader's own certificates that has a known key, then one for each authority's
// entry that holds a certificate. A reader that does not sign has none. A map with more than kMaxReaderCertificates
// of a kind is CKR_BUFFER_TOO_SMALL; a failed read ends the list and is returned.
VxResult nrv_listCertObjectsSwys(NrvContext& ctx, Vector<NrvObjectHandle>& handles);

// The attributes of a reader's certificate, the first certificate of an authority's chain. CKR_OBJECT_HANDLE_INVALID
// for a number that the reader does not list under the handle's kind.
VxResult nrv_formatSWYSCertAttr(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr);
