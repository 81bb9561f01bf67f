// Session keys on the card, and the functions whose input arrives encrypted under one, by the names that Windows uses.
#pragma once

#include "Norvane/keys/key_spec.h"
#include "Norvane/keys/session_key_types.h"
#include "Norvane/md/properties.h"

// Without a blob type, the key that the card shares with its injection server is meant.
struct SessionKeyImport {
    ContainerIndex container = 0;  // whose exchange key wraps the session key
    const wchar_t* blobType = nullptr;
    const wchar_t* algorithm = nullptr;
    ByteView blob = {};
    uint8_t padding = 0;
};

VxResult nrv_md_importSessionKey(NrvContext& ctx, const SessionKeyImport& request, SessionKeyHandle& key);
VxResult nrv_md_destroyKey(NrvContext& ctx, SessionKeyHandle key);

VxResult nrv_md_getKeyProperty(NrvContext& ctx, SessionKeyHandle key, std::wstring_view name, const PropertyOutput& out,
                               uint8_t flags);
VxResult nrv_md_setKeyProperty(NrvContext& ctx, SessionKeyHandle key, std::wstring_view name, ByteView value,
                               uint8_t flags);

// "Import Key Pair" has no output.
VxResult nrv_md_processEncData(NrvContext& ctx, SessionKeyHandle key, std::wstring_view function, ByteView input,
                               const PropertyOutput& out, uint8_t flags);
