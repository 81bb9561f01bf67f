// The lists of the containers' objects. Only the card's own "not there" leaves an object out; any other failure of the
// card ends the list and is returned, so that a card that cannot be read never looks like one without keys.
#include "Norvane/containers/cert_objects.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/containers/key_numbering.h"
#include "Norvane/containers/public_keys.h"
#include "Norvane/containers/root_store.h"
#include "Norvane/objects/container_objects.h"
#include "Norvane/objects/reader_certificates.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_link_roles.h"
#include "PROPERTY/settings.h"
#include "data/x509.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

// The role that the template asks for, the user's when it names none. CKR_TEMPLATE_INCONSISTENT for a user type that
// names no role, as for every template that asks for what cannot be.
VxResult askedRole(const PkcsTemplate& tmpl, NrvRole& role) {
    const PkcsAttr* given = tmplFind(tmpl, VXCKA_PIN_ROLE_ID);
    if (given == nullptr) {
        role = NrvRole::User;
        return VXR_OK;
    }
    role = nrv_userTypeToRole(attrGetULong(*given));
    if (role == NrvRole::None) {
        logMessage("Incorrect user ID", {logHex("userType", attrGetULong(*given))});
        return CKR_TEMPLATE_INCONSISTENT;
    }
    return VXR_OK;
}

bool isKeyClassOf(ObjectClass objectClass, KeyAlg alg) {
    const bool ec = objectClass == ObjectClass::EcPublicKey || objectClass == ObjectClass::EcPrivateKey;
    return ec == (alg == KeyAlg::Ec);
}

// A container record may name a key that the card no longer has: such a slot is passed over.
VxResult publicKeyOf(NrvContext& ctx, const ContainerKey& key, Buffer& value) {
    return key.keyAlg == KeyAlg::Ec ? nrv_getEccPubKey(ctx, key.keyId, value)
                                    : nrv_getRsaModulus(ctx, key.keyId, key.keySpec, value);
}

VxResult nrv_getContainerFileHandle(NrvContext& ctx, ObjectClass objectClass, ContainerIndex index,
                                    const ContainersInfoRecord& record, Vector<NrvObjectHandle>& handles) {
    if (objectClass == ObjectClass::ReaderCertificate || objectClass == ObjectClass::ReaderCaCertificate) {
        return CKR_OBJECT_HANDLE_INVALID;
    }
    for (const ContainerKeySlot* slot : {&record.signature, &record.exchange}) {
        if (slot->key_spec == KeySpec::None) continue;
        ContainerKey key;
        const VxResult resolved = nrv_getKeyId(ctx, {.container = index, .keySpec = slot->key_spec}, key);
        if (resolved == VXR_NOT_FOUND) continue;
        VX_TRY(resolved);
        if (!isKeyClassOf(objectClass, key.keyAlg)) {
            logMessage("Possible incompatible key alg and requested object type");
            return VXR_OK;
        }
        Buffer value;
        const VxResult read = publicKeyOf(ctx, key, value);
        if (read == VXR_NOT_FOUND) {
            logMessage("Public key not found, possible artifact entry in  containers map");
            return VXR_OK;
        }
        VX_TRY(read);
        const NrvObjectHandle handle = makeObjectHandle(objectClass, key.keySpec, index);
        logMessage("Found key", {logHex("handle", valueOf(handle))});
        VX_TRY(handles.push(handle));
    }
    return VXR_OK;
}

// Whether the objects of another role than the one asked for are shown too: only while neither that role nor the user
// has a PIN, so that nothing stands between them.
VxResult sharesObjects(NrvContext& ctx, NrvRole owner, bool userWithoutPin, bool& shared) {
    bool ownerWithoutPin = false;
    VX_TRY(nrv_isRoleWithoutPin(ctx, owner, ownerWithoutPin));
    shared = ownerWithoutPin && userWithoutPin;
    return VXR_OK;
}

bool isCertificateName(std::string_view name, bool withPrivate, KeyUsage& usage) {
    if (withPrivate && name.starts_with("prikxc")) {
        usage = KeyUsage::Exchange;
        return true;
    }
    if (name.starts_with("kxc") || name.starts_with("ksc")) {
        usage = name.starts_with("ksc") ? KeyUsage::Signature : KeyUsage::Exchange;
        return true;
    }
    return false;
}

// The root store's handle of the same certificate gives way to the file's, which can be deleted and renamed.
VxResult ReplaceMSROOTsCertificateHandle(NrvContext& ctx, Vector<NrvObjectHandle>& handles, ByteView certificate,
                                         NrvObjectHandle fileHandle, bool& replaced) {
    replaced = false;
    for (NrvObjectHandle& handle : handles) {
        if (classOf(handle) != ObjectClass::RootCertificate) continue;
        Buffer root;
        VX_TRY(nrv_MSROOTS_GetCert(ctx, handle, root));
        if (!bytesEqual(root.view(), certificate)) continue;
        logMessage("Found duplication;replaced", {logHex("handle", valueOf(handle))});
        handle = fileHandle;
        replaced = true;
        return VXR_OK;
    }
    return VXR_OK;
}

VxResult categoryOf(NrvContext& ctx, NrvObjectHandle handle, uint32_t& category) {
    PkcsAttr attr = attrInit(CKA_CERTIFICATE_CATEGORY);
    VX_TRY(nrv_formatCertAttr(ctx, handle, attr));
    VX_TRY(attr.error);
    category = attrGetULong(attr);
    return VXR_OK;
}

struct CertListing {
    const PkcsTemplate& tmpl;
    NrvRole role;
    bool multiSlot;
};

VxResult listCertFile(NrvContext& ctx, const CertListing& listing, const FileDirRecord& file, KeyUsage usage,
                      Vector<NrvObjectHandle>& handles) {
    Buffer certificate;
    VX_TRY(nrv_readCertificateObj(ctx, file, certificate));
    const KeySpec spec = nrv_keySpecFromCert(certificate.view(), usage);
    if (spec == KeySpec::None) return VXR_OK;
    logMessage("Found certificate file", {logString("name", file.name.view())});
    ContainerIndex index = 0;
    if (const VxResult parsed = nrv_parseNameIndex(file.name.view(), index); parsed != VXR_OK) {
        logMessage("Invalid file name - index,continue", {logHex("rv", parsed)});
        return VXR_OK;
    }
    const NrvObjectHandle handle = makeObjectHandle(ObjectClass::Certificate, spec, index);
    if (const PkcsAttr* asked = tmplFind(listing.tmpl, CKA_CERTIFICATE_CATEGORY)) {
        uint32_t category = 0;
        const VxResult known = categoryOf(ctx, handle, category);
        // What is left of a certificate whose container went has no category.
        if (known == CKR_OBJECT_HANDLE_INVALID) return VXR_OK;
        VX_TRY(known);
        if (attrGetULong(*asked) != category) {
            logMessage("Incompatible category; continue",
                       {logInt("categoryCA", attrGetULong(*asked)), logInt("certCatCA", category)});
            return VXR_OK;
        }
    }
    const bool isAuthority = x509IsCA(certificate.view());
    const bool isPrivate = file.name.view().starts_with("pri");
    if (isAuthority && !isPrivate) {
        bool replaced = false;
        VX_TRY(ReplaceMSROOTsCertificateHandle(ctx, handles, certificate.view(), handle, replaced));
        if (replaced) return VXR_OK;
    }
    if (listing.multiSlot && !isAuthority) {
        ContainersInfoRecord record;
        const VxResult known = nrv_getContainerInfo(ctx, index, record);
        if (known == VXR_OK && record.is_used && record.role_id != listing.role) return VXR_OK;
    }
    return handles.push(handle);
}

VxResult nrv_listCertObjects(NrvContext& ctx, const PkcsTemplate& tmpl, Vector<NrvObjectHandle>& handles,
                             bool multiSlot) {
    LogScope log(kModule, __func__);
    NrvRole role = NrvRole::User;
    VX_TRY(log, askedRole(tmpl, role));
    // Private certificates are listed only for a role that is logged in already; nobody is asked for a PIN here.
    const bool loggedIn = nrv_ensureLoginRole(ctx, role, true) == VXR_OK && ctx.login.of(role).loggedIn;
    FileDir files;
    VX_TRY(log, nrv_listMscpFiles(ctx, files));
    const CertListing listing = {.tmpl = tmpl, .role = role, .multiSlot = multiSlot};
    for (const FileDirRecord& file : files) {
        KeyUsage usage = KeyUsage::Exchange;
        if (!isCertificateName(file.name.view(), loggedIn, usage)) continue;
        VX_TRY(log, listCertFile(ctx, listing, file, usage, handles));
    }
    return log.leave(VXR_OK);
}

}  // namespace

bool nrv_isMultiSlot(NrvContext& ctx) {
    if (!propIsOn("MultiSlotSupport") || !ctx.facts.isStaticProfile) return false;
    // Linked PINs let one login serve two roles, so that their objects are shown together. A status that cannot be
    // read leaves the roles apart.
    PinLinkCCStatus status = kLinkStatusNone;
    return nrv_pinLinkGetCCStatus(ctx, status) != VXR_OK || status == kLinkStatusNone;
}

VxResult nrv_formatListContainers(NrvContext& ctx, const PkcsTemplate& tmpl, ObjectClass objectClass,
                                  Vector<NrvObjectHandle>& handles, bool multiSlot) {
    LogScope log(kModule, __func__, {logHex("clazz", valueOf(objectClass))});
    NrvRole role = NrvRole::User;
    if (multiSlot) VX_TRY(log, askedRole(tmpl, role));
    ContainersInfo info;
    VX_TRY(log, nrv_getContainersInfo(ctx, info));
    bool userWithoutPin = false;
    VX_TRY(log, nrv_isRoleWithoutPin(ctx, NrvRole::User, userWithoutPin));
    for (size_t index = 0; index < info.records.size(); ++index) {
        const ContainersInfoRecord& record = info.records[index];
        if (!record.is_used) continue;
        if (multiSlot && record.role_id != role) {
            bool shared = false;
            VX_TRY(log, sharesObjects(ctx, record.role_id, userWithoutPin, shared));
            if (!shared) continue;
        }
        VX_TRY(log, nrv_getContainerFileHandle(ctx, objectClass, static_cast<ContainerIndex>(index), record, handles));
    }
    return log.leave(VXR_OK);
}

VxResult nrv_formatListCertificates(NrvContext& ctx, const PkcsTemplate& tmpl, Vector<NrvObjectHandle>& handles,
                                    bool multiSlot) {
    LogScope log(kModule, __func__);
    const PkcsAttr* category = tmplFind(tmpl, CKA_CERTIFICATE_CATEGORY);
    if (category == nullptr || attrGetULong(*category) == kCertCategoryAuthority) {
        const VxResult roots = nrv_MSROOTS_Read(ctx, &handles);
        if (roots != VXR_OK && roots != VXR_NOT_FOUND) return log.leave(roots);
    }
    VX_TRY(log, nrv_listCertObjects(ctx, tmpl, handles, multiSlot));
    if (tmplGetBool(tmpl, VXCKA_DEVICE_OBJECT)) VX_TRY(log, nrv_listCertObjectsSwys(ctx, handles));
    return log.leave(VXR_OK);
}
