// The card's keys and certificates, and the vendor's feature objects, as the token layer shows them.
#pragma once

#include "PKCS11/token/token.h"
#include "data/template_rules.h"

void obFreeAll(Token& token);

// The code page of a PIN that the card does not say otherwise of.
inline constexpr uint32_t kCodePageUtf8 = 65001;

// One object of a token. It ties its handle to the card model's own, and keeps what the card said of it.
struct PkcsObject : ListNode {  // in token.objects
    uint32_t handle = 0;
    Token* token = nullptr;
    NrvObjectHandle engineHandle = NrvObjectHandle::None;  // None for a proxy
    uint32_t featureType = 0;                              // of a proxy feature object, else 0
    PkcsTemplate cache;
    const TemplateRule* rule = nullptr;  // resolved on first use
    bool isPrivate = false;              // as read when the rule was resolved
};

// Leaves `value` as it is without a card model, and when the model cannot tell.
void obAskTokenFlag(Token& token, TokenFlag flag, bool& value);

// Null when memory or a handle is short. The object joins the token's list.
PkcsObject* obCreate(Token& token, NrvObjectHandle engineHandle);
void obFree(PkcsObject* object);

PkcsObject* obFindByHandle(Token& token, uint32_t handle);
PkcsObject* obFindByEngineHandle(Token& token, NrvObjectHandle engineHandle);
PkcsObject* obFindByFeatureType(Token& token, uint32_t featureType);

// Answers the template from the object's record, its class's answerer and the card. CKR_OBJECT_HANDLE_INVALID for null.
VxResult obGetAttributes(PkcsObject* object, PkcsTemplate& tmpl);

// A BOOL or ULONG; 0 when it cannot be read. CKA_PRIVATE counts as true when the card refuses to describe the object.
uint32_t obGetAttrULong(PkcsObject* object, AttrType type);

// The code page in which the object's PIN is given.
VxResult obGetPinEncoding(PkcsObject* object, uint32_t& encoding);

// The card's answer to what the object's record and its answerers leave, cached where the rules allow.
VxResult obFetchAttributes(PkcsObject& object, PkcsTemplate& tmpl);

// Finds the rule row of the object's class, once.
VxResult obResolveRule(PkcsObject& object);

// Appends the handles of the matching objects, making their records as needed. A search for a PIN policy or the key
// containers that finds none on the card gives an object that stands in for it.
VxResult obFind(Token& token, const PkcsTemplate& tmpl, Vector<uint32_t>& handles);

// The first object of the feature type; null when there is none.
PkcsObject* obFindFeatureObject(Token& token, uint32_t featureType);

// Whether a search is for the private key of the identity that an identity certificate names.
bool obIsIdentrusIdentityFind(const PkcsTemplate& tmpl);

// Gives every serial number two more bytes of room, for a DER INTEGER's header.
VxResult tmplWidenSerial(PkcsTemplate& tmpl);

// The token's token-information object and its PIN-policy object, made on demand; null when there is none.
PkcsObject* pkcsFindFeatureObject2(Token& token);
PkcsObject* pkcsFindFeatureObject3(Token& token);

// A ULONG of the token-information object; 0 when there is none.
uint32_t pkcsGetFeatureAttr(Token& token, AttrType type);

// The answerer of the token-information object.
VxResult pkcsFillTokenInfo(PkcsObject& object, PkcsTemplate& tmpl);
