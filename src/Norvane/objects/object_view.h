// The card as the token layer sees it: objects named by handles, found by templates and read attribute by attribute.
// The card holds no such objects; they are made from its files, keys and records as they are asked for.
#pragma once

#include "Norvane/context.h"
#include "Norvane/object_handle.h"
#include "TOOL/base/vector.h"
#include "data/template.h"

// Appends the handles of the objects that the template's class and types name, in the card's order.
VxResult nrv_formatFindObjects(NrvContext& ctx, const PkcsTemplate& tmpl, Vector<NrvObjectHandle>& handles);

// Answers every attribute of the template in turn. The first failure ends the read.
VxResult nrv_formatReadObject(NrvContext& ctx, NrvObjectHandle handle, PkcsTemplate& tmpl);

// Keys and certificates of the containers are refused: they do not change through their attributes.
VxResult nrv_formatWriteObject(NrvContext& ctx, NrvObjectHandle handle, PkcsTemplate& tmpl);

// The card model's operations on single objects; the profile is checked first.
VxResult nrv_writeObject(NrvContext& ctx, NrvObjectHandle handle, PkcsTemplate& tmpl);
VxResult nrv_getObjectSize(NrvContext& ctx, NrvObjectHandle handle, uint32_t& size);

// Needs the user's login, or else the administrator's. CKR_TOKEN_WRITE_PROTECTED on a read-only card.
VxResult nrv_destroyObject(NrvContext& ctx, NrvObjectHandle handle);
