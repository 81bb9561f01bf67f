// Session keys on the card, and the functions whose input arrives encrypted under one, by the names that Windows uses.
#pragma once

#include "Norvane/key_spec.h"
#include "Norvane/md/properties.h"
#include "Norvane/session_key_types.h"

// Without a blob type, the key that the card shares with its injection server is meant. Otherwise the blob type is
// kKeyDataBlobType or kRawKeyDataType, and the algorithm "3DES", "3DES_112" or "AES"; anything else is
// SCARD_E_INVALID_PARAMETER before the card hears of it.
struct SessionKeyImport {
    ContainerIndex container = 0;  // whose exchange key wraps the session key
    const wchar_t* blobType = nullptr;
    const wchar_t* algorithm = nullptr;
    ByteView blob = {};
    uint8_t flags = 0;  // the padding of the wrapped key
};

VxResult nrv_md_importSessionKey(NrvContext& ctx, const SessionKeyImport& request, SessionKeyHandle& key);
VxResult nrv_md_destroyKey(NrvContext& ctx, SessionKeyHandle key);

// "BlockLength" only, which the file-system card does not tell: SCARD_E_UNSUPPORTED_FEATURE there.
VxResult nrv_md_getKeyProperty(NrvContext& ctx, SessionKeyHandle key, std::wstring_view name, const PropertyOutput& out,
                               uint8_t flags);
// "ChainingMode" (always CBC, whatever the value) or "IV".
VxResult nrv_md_setKeyProperty(NrvContext& ctx, SessionKeyHandle key, std::wstring_view name, ByteView value,
                               uint8_t flags);

// "Import Key Pair" has no output; the other two answer Windows' response record, and a room too small for it is
// SCARD_E_INSUFFICIENT_BUFFER before the card sees the data.
VxResult nrv_md_processEncData(NrvContext& ctx, SessionKeyHandle key, std::wstring_view function, ByteView input,
                               const PropertyOutput& out, uint8_t flags);
