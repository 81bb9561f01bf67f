#include "Norvane/containers/certificates.h"

#include "Norvane/card/card_props.h"
#include "Norvane/cert_compression.h"
#include "Norvane/containers/cert_objects.h"
#include "Norvane/containers/container_changes.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/containers/default_container.h"
#include "Norvane/containers/key_numbering.h"
#include "Norvane/containers/public_keys.h"
#include "Norvane/containers/root_store.h"
#include "Norvane/fs/create.h"
#include "Norvane/fs/delete.h"
#include "Norvane/fs/read.h"
#include "Norvane/fs/write.h"
#include "Norvane/pin/login.h"
#include "data/x509.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

constexpr uint32_t kCategoryAuthority = 2;
constexpr size_t kCertFileReserve = 1024;
constexpr uint32_t kHighestIndex = UINT8_MAX;

// The part of a certificate's key by which its container is found: the modulus, or the point's X coordinate.
bool keyOfCertificate(ByteView certificate, ByteView& key, bool& isEc) {
    X509EcPublicKey ec;
    if (x509GetRsaPublicKey(certificate, key)) {
        isEc = false;
        return true;
    }
    if (!x509GetEcPublicKey(certificate, ec)) return false;
    key = ec.x();
    isEc = true;
    return true;
}

// The card's key of the container, in the form that keyOfCertificate gives.
VxResult cardKeyOf(NrvContext& ctx, ContainerIndex index, Buffer& value, size_t& offset, size_t& length) {
    ContainerKey key;
    VX_TRY(nrv_getKeyId(ctx, {.container = index, .keySpec = KeySpec::Any}, key));
    if (key.keyAlg == KeyAlg::Rsa) {
        VX_TRY(nrv_getRsaModulus(ctx, key.keyId, key.keySpec, value));
        offset = 0;
        length = value.size();
        return VXR_OK;
    }
    VX_TRY(nrv_getEccPubKey(ctx, key.keyId, value));
    if (value.empty()) return CKR_DEVICE_ERROR;
    offset = 1;
    length = (value.size() - 1) / 2;
    return VXR_OK;
}

bool hasCertificateFile(const FileDir& files, ContainerIndex index, const ContainersInfoRecord& record) {
    const KeyUsage usage = record.exchange.bit_size != 0 ? KeyUsage::Exchange : KeyUsage::Signature;
    const CertFileNames names = nrv_formatContIndexToCertName(index, usage, false);
    return nrv_findEF(files, kMscpDir, names.mscp.view()).has_value();
}

bool isRootName(std::string_view name) {
    return name.starts_with("kxc") || name.starts_with("prikxc");
}

struct Placement {
    bool isPrivate = false;
    NrvRole role = NrvRole::User;
    ContainerIndex index = 0;
    KeySpec keySpec = KeySpec::None;
    bool isLogon = false;
    bool inRootStore = false;  // and to leave it again when the file cannot be written
};

VxResult inContainer(NrvContext& ctx, ContainerIndex index, ByteView certificate, Placement& placement) {
    if (placement.isPrivate) return CKR_ATTRIBUTE_VALUE_INVALID;
    ContainersInfoRecord record;
    VX_TRY(nrv_getContainerInfo(ctx, index, record));
    bool locked = false;
    if (nrv_isReadOnlyContainer(record, &locked) && locked) return VXR_CONTAINER_READ_ONLY;
    placement.keySpec = record.exchange.bit_size != 0 ? record.exchange.key_spec : record.signature.key_spec;
    placement.index = index;
    placement.role = record.role_id;
    placement.isLogon = nrv_isSmartCardLogonCert(certificate);
    return VXR_OK;
}

VxResult asRoot(NrvContext& ctx, ByteView certificate, bool authority, bool isEc, Placement& placement) {
    std::optional<ContainerIndex> stored;
    VX_TRY(nrv_getCertObjectByValue(ctx, placement.isPrivate, certificate, stored));
    if (stored) return VXR_EXISTS;
    VX_TRY(nrv_containerGetFreeRoot(ctx, placement.index));
    placement.keySpec = isEc ? nrv_keySpecFromCert(certificate, KeyUsage::Exchange) : KeySpec::RsaExchange;
    if (placement.keySpec == KeySpec::None) return VXR_BAD_DATA;
    placement.role = NrvRole::User;
    placement.isLogon = false;
    placement.inRootStore = !placement.isPrivate && authority;
    if (placement.inRootStore) VX_TRY(nrv_MSROOTS_AddCert(ctx, certificate));
    return VXR_OK;
}

VxResult writeCertFile(NrvContext& ctx, const NewCertificate& request, ByteView stored) {
    const NewFile file = {
        .dir = kMscpDir,
        .name = request.fileName,
        .size = stored.size(),
        .access = request.isPrivate ? FileAccessKind::UserReadWrite : FileAccessKind::EveryoneReadUserWrite};
    VxResult created = nrv_createEF(ctx, file);
    if (created == VXR_EXISTS) {
        VX_TRY(nrv_DELETE(ctx, kMscpDir, request.fileName));
        created = nrv_createEF(ctx, file);
    }
    VX_TRY(created);
    VxResult result = nrv_WRITE_BY_NAME(ctx, kMscpDir, request.fileName, stored);
    if (result == VXR_OK) result = nrv_setDefaultContainer(ctx, request.index, request.isLogon);
    if (result != VXR_OK) (void)nrv_DELETE(ctx, kMscpDir, request.fileName);
    return result;
}

}  // namespace

bool nrv_isSmartCardLogonCert(ByteView certificate) {
    return x509HasEku(certificate, kOidSmartCardLogon);
}

VxResult nrv_getContainerByPubKey(NrvContext& ctx, ByteView publicKey, std::optional<ContainerIndex>& index) {
    LogScope log(kModule, __func__);
    if (publicKey.empty()) return log.leave(CKR_ARGUMENTS_BAD);
    ContainersMap map;
    ContainersInfo info;
    FileDir files;
    VX_TRY(log, nrv_getContainersMap(ctx, map));
    VX_TRY(log, nrv_getContainersInfo(ctx, info));
    VX_TRY(log, nrv_listMscpFiles(ctx, files));
    index.reset();
    const size_t count = std::min(map.count(), info.records.size());
    for (size_t at = 0; at < count && at <= UINT8_MAX; ++at) {
        const auto container = static_cast<ContainerIndex>(at);
        const ContainersInfoRecord& record = info.records[at];
        log.message("Check container", {logInt("i", at), logHex("cm->Flags", map.record(at).flags),
                                        logInt("ci->is_used", record.is_used)});
        if (map.record(at).flags == 0) {
            log.message("Container not in use (cMap)");
            continue;
        }
        if (!record.is_used) {
            log.message("Container not in use (cInfo)");
            continue;
        }
        if (hasCertificateFile(files, container, record)) continue;
        Buffer value;
        size_t offset = 0;
        size_t length = 0;
        const VxResult read = cardKeyOf(ctx, container, value, offset, length);
        if (read == VXR_NOT_FOUND) continue;
        VX_TRY(log, read);
        if (bytesEqual(value.view().subspan(offset, length), publicKey)) {
            index = container;
            log.add({logInt("*cont_index", at)});
            return log.leave(VXR_OK);
        }
    }
    log.add({logInt("*cont_index", -1)});
    return log.leave(VXR_OK);
}

VxResult nrv_getCertObjectByValue(NrvContext& ctx, bool isPrivate, ByteView certificate,
                                  std::optional<ContainerIndex>& index) {
    LogScope log(kModule, __func__, {logInt("private", isPrivate)});
    FileDir files;
    VX_TRY(log, nrv_listMscpFiles(ctx, files));
    Buffer compressed;
    VX_TRY(log, nrv_compressCert(certificate, compressed));
    if (isPrivate) VX_TRY(log, nrv_ensureLoginRole(ctx, NrvRole::User));
    index.reset();
    for (const FileDirRecord& file : files) {
        const std::string_view name = file.name.view();
        const bool candidate =
            name.starts_with("kxc") || name.starts_with("ksc") || (isPrivate && name.starts_with("prikxc"));
        if (!candidate) continue;
        Buffer stored;
        VX_TRY(log, nrv_readByName(ctx, kMscpDir, name, stored));
        if (!bytesEqual(stored.view(), compressed.view()) && !bytesEqual(stored.view(), certificate)) continue;
        ContainerIndex found = 0;
        if (nrv_parseNameIndex(name, found) != VXR_OK) continue;
        index = found;
        log.add({logInt("*file_idx", found)});
        return log.leave(VXR_OK);
    }
    log.add({logInt("*file_idx", -1)});
    return log.leave(VXR_OK);
}

VxResult nrv_containerGetFreeRoot(NrvContext& ctx, ContainerIndex& index) {
    LogScope log(kModule, __func__);
    CardPropertiesRecord props;
    VX_TRY(log, nrv_readCardProps(ctx, props));
    FileDir files;
    VX_TRY(log, nrv_listMscpFiles(ctx, files));
    uint32_t highest = props.maxContainers;
    for (const FileDirRecord& file : files) {
        if (!isRootName(file.name.view())) continue;
        ContainerIndex listed = 0;
        if (const VxResult parsed = nrv_parseNameIndex(file.name.view(), listed); parsed != VXR_OK) {
            log.message("Invalid file name - index,continue", {logHex("rv", parsed)});
            continue;
        }
        highest = std::max<uint32_t>(highest, listed);
    }
    // Past the last index a root certificate would take the name of a container's certificate.
    if (highest >= kHighestIndex) return log.fail(CKR_DEVICE_MEMORY, "No free root certificate index");
    index = static_cast<ContainerIndex>(highest + 1);
    log.add({logInt("*cont_index", index)});
    return log.leave(VXR_OK);
}

VxResult nrv_createCertObject(NrvContext& ctx, const NewCertificate& request) {
    LogScope log(kModule, __func__,
                 {logInt("private", request.isPrivate), logInt("index", request.index),
                  logString("name", request.fileName), logInt("scLogon", request.isLogon)});
    if (request.isPrivate) VX_TRY(log, nrv_ensureLoginRole(ctx, NrvRole::User));
    Buffer stored;
    VX_TRY(log, nrv_compressCert(request.certificate, stored));
    VX_TRY(log, nrv_checkFreeSpace(ctx, stored.size() + kCertFileReserve));
    return log.leave(writeCertFile(ctx, request, stored.view()));
}

VxResult nrv_createCertificate(NrvContext& ctx, const PkcsTemplate& tmpl, NrvObjectHandle& handle) {
    LogScope log(kModule, __func__);
    const ByteView certificate = tmplGetBytes(tmpl, CKA_VALUE);
    if (certificate.empty()) return log.leave(VXR_BAD_DATA);
    Placement placement = {.isPrivate = tmplGetBool(tmpl, CKA_PRIVATE)};
    const bool authority = tmplGetULong(tmpl, CKA_CERTIFICATE_CATEGORY, 0) == kCategoryAuthority;
    if (placement.isPrivate && !authority) return log.leave(CKR_ATTRIBUTE_VALUE_INVALID);

    ByteView issuer;
    ByteView subject;
    if (!x509GetIssuer(certificate, issuer) || !x509GetSubject(certificate, subject)) {
        return log.leave(VXR_BAD_DATA);
    }
    const bool selfSigned = bytesEqual(issuer, subject);
    const bool isCA = x509IsCA(certificate);
    ByteView key;
    bool isEc = false;
    if (!keyOfCertificate(certificate, key, isEc)) return log.fail(VXR_BAD_DATA, "Unknown algorithm");

    std::optional<ContainerIndex> container;
    VX_TRY(log, nrv_getContainerByPubKey(ctx, key, container));
    if (container) {
        VX_TRY(log, inContainer(ctx, *container, certificate, placement));
    } else {
        VX_TRY(log, asRoot(ctx, certificate, selfSigned || isCA, isEc, placement));
    }
    const CertFileNames names =
        nrv_formatContIndexToCertName(placement.index, usageOf(placement.keySpec), placement.isPrivate);
    const VxResult written = nrv_createCertObject(ctx, {.isPrivate = placement.isPrivate,
                                                        .role = placement.role,
                                                        .index = placement.index,
                                                        .keySpec = placement.keySpec,
                                                        .fileName = names.mscp.view(),
                                                        .certificate = certificate,
                                                        .isLogon = placement.isLogon});
    if (written != VXR_OK) {
        if (placement.inRootStore) (void)nrv_MSROOTS_DeleteCert(ctx, certificate);
        return log.leave(written);
    }
    handle = makeObjectHandle(ObjectClass::Certificate, placement.keySpec, placement.index);
    log.add({logHex("*handle", valueOf(handle))});
    return log.leave(VXR_OK);
}

VxResult nrv_md_getCertHandle(NrvContext& ctx, ContainerIndex index, bool signature, NrvObjectHandle& handle) {
    LogScope log("nrv_md", __func__, {logInt("index", index), logInt("signature", signature)});
    ContainersInfo info;
    VX_TRY(log, nrv_getContainersInfo(ctx, info));
    handle = NrvObjectHandle::Invalid;
    if (index < info.records.size() && info.records[index].is_used) {
        const ContainersInfoRecord& record = info.records[index];
        handle = makeObjectHandle(ObjectClass::Certificate,
                                  signature ? record.signature.key_spec : record.exchange.key_spec, index);
    }
    log.add({logHex("*handleID", valueOf(handle))});
    return log.leave(VXR_OK);
}
