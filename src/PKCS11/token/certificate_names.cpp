#include "PKCS11/token/certificate_names.h"

#include "CRYPTO/hash.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/big_endian.h"
#include "TOOL/base/text_encoding.h"
#include "data/ec_encoding.h"
#include "data/x509.h"
#include "data/x509_name.h"
#include "log/log.h"

namespace {

constexpr size_t kCheckValueSize = 3;
constexpr size_t kMaxFriendlyName = 512;

// The usages of the key-usage extension, from its first bit on.
constexpr const char* kUsageTexts[] = {" Digital Signature,", " Non Repudiation,", " Key Encipherment,",
                                       " Data Encipherment,", " Key Agreement,",   " Certificate Signing,",
                                       " CRL Signing,",       " Encipher Only,"};

// One attribute of the object, asked of the card. Empty when it has no value.
VxResult readValue(PkcsObject& object, AttrType type, Buffer& value) {
    PkcsTemplate tmpl;
    VX_TRY(tmplAddQueries(tmpl, {type}));
    VX_TRY(obGetAttributes(&object, tmpl));
    return value.assign(tmpl[0].value.view());
}

VxResult fetchValue(PkcsObject& object, AttrType type, Buffer& value) {
    PkcsTemplate tmpl;
    VX_TRY(tmplAddQueries(tmpl, {type}));
    VX_TRY(obFetchAttributes(object, tmpl));
    VX_TRY(tmpl[0].error);
    return value.assign(tmpl[0].value.view());
}

VxResult findObjects(Token& token, AttrEntries entries, Vector<PkcsObject*>& objects) {
    PkcsTemplate tmpl;
    VX_TRY(tmplAdd(tmpl, entries));
    Vector<uint32_t> handles;
    VX_TRY(obFind(token, tmpl, handles));
    for (const uint32_t handle : handles) {
        if (PkcsObject* object = obFindByHandle(token, handle)) VX_TRY(objects.push(object));
    }
    return VXR_OK;
}

// Every certificate of the token, as DER.
VxResult certCollect(Token& token, Vector<Buffer>& certificates) {
    Vector<PkcsObject*> objects;
    VX_TRY(
        findObjects(token, {{CKA_TOKEN, 1}, {CKA_CLASS, CKO_CERTIFICATE}, {CKA_CERTIFICATE_TYPE, CKC_X_509}}, objects));
    for (PkcsObject* object : objects) {
        Buffer value;
        if (readValue(*object, CKA_VALUE, value) != VXR_OK || value.empty()) continue;
        VX_TRY(certificates.push(std::move(value)));
    }
    return VXR_OK;
}

bool isEcKey(PkcsObject& object) {
    return obGetAttrULong(&object, CKA_KEY_TYPE) == CKK_EC;
}

// The first certificate of the list whose public key is the key's.
VxResult certFindForKey(const Vector<Buffer>& certificates, PkcsObject& key, const Buffer*& found) {
    found = nullptr;
    if (!isEcKey(key)) {
        Buffer modulus;
        VX_TRY(readValue(key, CKA_MODULUS, modulus));
        for (const Buffer& certificate : certificates) {
            ByteView other;
            if (x509GetRsaPublicKey(certificate.view(), other) && beEqualIgnoringZeros(other, modulus.view())) {
                found = &certificate;
                return VXR_OK;
            }
        }
        return VXR_OK;
    }
    Buffer params;
    Buffer point;
    VX_TRY(readValue(key, CKA_EC_PARAMS, params));
    VX_TRY(readValue(key, CKA_EC_POINT, point));
    const EcCurveInfo* curve = asn1NamedCurve(params.view());
    const ByteView x = asn1EcPointX(point.view());
    if (curve == nullptr || x.empty()) return CKR_DEVICE_ERROR;
    for (const Buffer& certificate : certificates) {
        X509EcPublicKey other;
        if (x509GetEcPublicKey(certificate.view(), other) && other.curve == curve && bytesEqual(other.x(), x)) {
            found = &certificate;
            return VXR_OK;
        }
    }
    return VXR_OK;
}

VxResult keyFindRsaByModulus(Token& token, ByteView modulus, PkcsObject*& key) {
    key = nullptr;
    Vector<PkcsObject*> keys;
    VX_TRY(findObjects(token, {{CKA_TOKEN, 1}, {CKA_CLASS, VXCKO_ANY_PRIVATE_KEY}, {CKA_KEY_TYPE, CKK_RSA}}, keys));
    for (PkcsObject* candidate : keys) {
        Buffer other;
        if (readValue(*candidate, CKA_MODULUS, other) != VXR_OK) continue;
        if (beEqualIgnoringZeros(other.view(), modulus)) {
            key = candidate;
            return VXR_OK;
        }
    }
    return VXR_OK;
}

VxResult keyFindEcByPoint(Token& token, const X509EcPublicKey& point, PkcsObject*& key) {
    key = nullptr;
    EcPointElement element;
    if (!derWriteEcPoint(point.curve->bits, point.coordinates, element)) return CKR_DEVICE_ERROR;
    Vector<PkcsObject*> keys;
    VX_TRY(findObjects(token,
                       {{CKA_TOKEN, 1},
                        {CKA_CLASS, VXCKO_ANY_PRIVATE_KEY},
                        {CKA_KEY_TYPE, CKK_EC},
                        {CKA_EC_PARAMS, point.curve->domain.oid},
                        {CKA_EC_POINT, ByteView(element)}},
                       keys));
    if (!keys.empty()) key = keys[0];
    return VXR_OK;
}

// The private key whose public half the certificate holds; null when the token has none.
VxResult keyFindForCert(Token& token, ByteView certificate, PkcsObject*& key) {
    key = nullptr;
    ByteView modulus;
    if (x509GetRsaPublicKey(certificate, modulus)) return keyFindRsaByModulus(token, modulus, key);
    X509EcPublicKey point;
    if (x509GetEcPublicKey(certificate, point)) return keyFindEcByPoint(token, point, key);
    return VXR_OK;
}

bool asks(const PkcsTemplate& tmpl, AttrType type) {
    const PkcsAttr* attr = tmplFind(tmpl, type);
    return attr != nullptr && !attr->answered;
}

void answer(PkcsTemplate& tmpl, AttrType type, ByteView value) {
    PkcsAttr* attr = tmplFind(tmpl, type);
    if (attr != nullptr && !attr->answered) attrPutValue(*attr, value);
}

// The fields that a certificate names of itself.
VxResult answerFromCertificate(PkcsObject& object, PkcsTemplate& tmpl) {
    const bool wanted = asks(tmpl, CKA_SUBJECT) || asks(tmpl, CKA_ISSUER) || asks(tmpl, CKA_SERIAL_NUMBER) ||
                        asks(tmpl, CKA_CHECK_VALUE) || asks(tmpl, VXCKA_CERTIFICATE_FNAME);
    if (!wanted) return VXR_OK;
    Buffer certificate;
    VX_TRY(fetchValue(object, CKA_VALUE, certificate));
    ByteView subject;
    ByteView issuer;
    ByteView serial;
    if (!x509GetSubject(certificate.view(), subject) || !x509GetIssuer(certificate.view(), issuer) ||
        !x509GetSerial(certificate.view(), serial)) {
        return CKR_DEVICE_ERROR;
    }
    logMessage("Cert serial", {logBytes("sn", serial)});
    answer(tmpl, CKA_VALUE, certificate.view());
    answer(tmpl, CKA_SUBJECT, subject);
    answer(tmpl, CKA_ISSUER, issuer);
    answer(tmpl, CKA_SERIAL_NUMBER, serial);
    if (asks(tmpl, CKA_CHECK_VALUE)) {
        Digest digest;
        VX_TRY(hashOf(sha1Init, {certificate.view()}, digest));
        answer(tmpl, CKA_CHECK_VALUE, digest.view().first(kCheckValueSize));
    }
    return VXR_OK;
}

VxResult answerKeyContainer(PkcsObject& object, PkcsTemplate& tmpl) {
    if (!asks(tmpl, VXCKA_CAPI_KEY_CONTAINER)) return VXR_OK;
    Buffer certificate;
    VX_TRY(fetchValue(object, CKA_VALUE, certificate));
    PkcsObject* key = nullptr;
    VX_TRY(keyFindForCert(*object.token, certificate.view(), key));
    Buffer name;
    if (key != nullptr) VX_TRY(readValue(*key, VXCKA_CAPI_KEY_CONTAINER, name));
    answer(tmpl, VXCKA_CAPI_KEY_CONTAINER, name.view());
    return VXR_OK;
}

// The card keeps no friendly name; with the setting one is made from the certificate.
VxResult answerFriendlyName(PkcsObject& object, PkcsTemplate& tmpl) {
    PkcsAttr* name = tmplFind(tmpl, VXCKA_CERTIFICATE_FNAME);
    if (name == nullptr || name->error != VXR_OK || !name->value.empty() || !propIsOn("CalculateCertFriendlyName")) {
        return VXR_OK;
    }
    Buffer certificate;
    VX_TRY(fetchValue(object, CKA_VALUE, certificate));
    PkcsObject* key = nullptr;
    VX_TRY(keyFindForCert(*object.token, certificate.view(), key));
    bool signatureOnly = false;
    if (key != nullptr) {
        const bool signs = obGetAttrULong(key, CKA_SIGN) != 0 || obGetAttrULong(key, CKA_SIGN_RECOVER) != 0;
        signatureOnly = signs && obGetAttrULong(key, CKA_DECRYPT) == 0;
    }
    const size_t capacity = name->capacity;
    attrClear(*name);
    name->capacity = capacity;
    return obGetDefaultFriendlyName(certificate.view(), key != nullptr, signatureOnly, *name);
}

// The container of the best key: RSA keys only, unless the container is for CNG.
VxResult obReadProxy_CapiAttr(PkcsObject& object, PkcsAttr& attr) {
    LogScope log("PKCS11.capi", __func__, {logHex("type", attr.type)}, LogLayer::Token);
    Token& token = *object.token;
    Vector<PkcsObject*> keys;
    const VxResult found =
        attr.type == VXCKA_CNG_DEFAULT_KC
            ? findObjects(token, {{CKA_TOKEN, 1}, {CKA_CLASS, VXCKO_ANY_PRIVATE_KEY}}, keys)
            : findObjects(token, {{CKA_TOKEN, 1}, {CKA_CLASS, VXCKO_ANY_PRIVATE_KEY}, {CKA_KEY_TYPE, CKK_RSA}}, keys);
    Vector<Buffer> certificates;
    PkcsObject* best = nullptr;
    CertRank bestRank;
    if (found == VXR_OK && certCollect(token, certificates) == VXR_OK) {
        for (PkcsObject* key : keys) {
            const Buffer* certificate = nullptr;
            if (certFindForKey(certificates, *key, certificate) != VXR_OK) continue;
            const CertRank rank = certificate != nullptr ? certRank(certificate->view()) : CertRank{};
            if (best == nullptr || certRankBetter(bestRank, rank)) {
                best = key;
                bestRank = rank;
            }
        }
    }
    Buffer name;
    if (best == nullptr || readValue(*best, VXCKA_CAPI_KEY_CONTAINER, name) != VXR_OK) name.clear();
    attrPutValue(attr, name.view());
    return log.leave(VXR_OK);
}

}  // namespace

VxResult keyContainersAnswer(PkcsObject& object, PkcsTemplate& tmpl) {
    for (PkcsAttr& attr : tmpl) {
        if (attr.answered) continue;
        switch (attr.type) {
            case CKA_CLASS: attrPutULong(attr, CKO_HW_FEATURE); break;
            case CKA_HW_FEATURE_TYPE: attrPutULong(attr, VXCKH_KEY_CONTAINERS); break;
            case VXCKA_CAPI_DEFAULT_KC:
            case VXCKA_CAPI_ENROLL_KC:
            case VXCKA_CAPI_AUX_KC:
            case VXCKA_CNG_DEFAULT_KC: VX_TRY(obReadProxy_CapiAttr(object, attr)); break;
            default: attrSetError(attr, CKR_ATTRIBUTE_TYPE_INVALID); break;
        }
    }
    return VXR_OK;
}

VxResult certAnswer(PkcsObject& object, PkcsTemplate& tmpl) {
    LogScope log("PKCS11.cert", __func__, {}, LogLayer::Token);
    for (PkcsAttr& attr : tmpl) {
        if (!attr.answered && attr.type == CKA_CERTIFICATE_TYPE) attrPutULong(attr, CKC_X_509);
    }
    VX_TRY(log, answerFromCertificate(object, tmpl));
    VX_TRY(log, answerKeyContainer(object, tmpl));
    VX_TRY(log, obFetchAttributes(object, tmpl));
    return log.leave(answerFriendlyName(object, tmpl));
}

CertRank certRank(ByteView certificate) {
    CertRank rank;
    if (!x509GetNotBefore(certificate, rank.notBefore)) return {};
    X509Extension usages;
    if (!x509FindExtension(certificate, kOidExtendedKeyUsage, usages)) {
        rank.anyPurpose = true;
        return rank;
    }
    rank.logon = x509HasEku(certificate, kOidSmartCardLogon);
    rank.anyPurpose = !rank.logon && x509HasEku(certificate, kOidAnyExtendedKeyUsage);
    rank.agent = x509HasEku(certificate, kOidCertificateRequestAgent);
    return rank;
}

bool certRankBetter(const CertRank& best, const CertRank& candidate) {
    if (best.logon != candidate.logon) return candidate.logon;
    if (best.agent != candidate.agent) return candidate.agent;
    if (best.anyPurpose != candidate.anyPurpose) return candidate.anyPurpose;
    return candidate.notBefore >= best.notBefore;
}

FixedString<163> getCertKeyUsageString(ByteView certificate) {
    LogScope log("PKCS11.cert", __func__, {}, LogLayer::Token);
    FixedString<163> text;
    X509Extension usage;
    DerElement bits;
    if (!x509FindExtension(certificate, kOidKeyUsage, usage) || !derOpen(DerTag::BitString, bits, usage.value) ||
        bits.value.size() < 2) {
        return text;
    }
    const uint8_t last = bits.value.back();
    for (size_t bit = 0; bit < std::size(kUsageTexts); ++bit) {
        if ((last & (0x80U >> bit)) != 0) text.appendCut(kUsageTexts[bit]);
    }
    if (!text.empty()) text.truncate(text.size() - 1);  // the last comma
    log.add({logString("*ppOut", text.view())});
    return text;
}

VxResult nameFindRdn(std::string_view nameText, std::string_view attribute, Buffer& out) {
    Buffer joined;
    size_t start = 0;
    while (start < nameText.size()) {
        size_t end = nameText.find("\r\n", start);
        if (end == std::string_view::npos) end = nameText.size();
        const std::string_view line = nameText.substr(start, end - start);
        start = end + 2;
        if (!line.starts_with(attribute)) continue;
        const std::string_view value = line.substr(attribute.size());
        if (!joined.empty()) VX_TRY(joined.append(asBytes(" ")));
        if (joined.size() + value.size() > kMaxFriendlyName) return CKR_BUFFER_TOO_SMALL;
        VX_TRY(joined.append(asBytes(value)));
    }
    out = std::move(joined);
    return VXR_OK;
}

VxResult obGetDefaultFriendlyName(ByteView certificate, bool hasKeyPair, bool signatureOnly, PkcsAttr& attr) {
    LogScope log("PKCS11.cert", __func__, {logInt("hasKeyPair", hasKeyPair)}, LogLayer::Token);
    FixedString<170> prefix;
    if (hasKeyPair) {
        const FixedString<163> usages = getCertKeyUsageString(certificate);
        if (!usages.empty()) {
            prefix.appendCut("'s");
            prefix.appendCut(usages.view());
        } else if (signatureOnly) {
            prefix.appendCut(" - Signature");
        }
    }
    ByteView subject;
    Buffer text;
    if (!x509GetSubject(certificate, subject) || !x509NameToText(subject, text)) return log.leave(CKR_FUNCTION_FAILED);
    Buffer name;
    VX_TRY(log, nameFindRdn(asText(text.view()), "CN=", name));
    if (name.empty()) VX_TRY(log, nameFindRdn(asText(text.view()), "O=", name));
    VX_TRY(log, name.append(asBytes(prefix.view())));
    log.add({logString("pUsageDescPrefix", prefix.view()), logString("*ppCertFriendlyName", asText(name.view()))});
    Buffer wide;
    if (convertText(TextEncoding::Utf8, TextEncoding::Utf16, name.view(), wide) != VXR_OK) {
        return log.leave(CKR_FUNCTION_FAILED);
    }
    VX_TRY(log, wide.append(ByteArray<2>{}));
    attrPutValue(attr, wide.view());
    return log.leave(VXR_OK);
}
