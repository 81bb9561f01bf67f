#include "Norvane/containers/cert_objects.h"

#include "CRYPTO/hash.h"
#include "Norvane/cert_compression.h"
#include "Norvane/fs/directory.h"
#include "Norvane/fs/read.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/strings.h"
#include "data/x509.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

// Four bytes are only the header of a compressed certificate.
constexpr size_t kStoredCertHeader = 4;

std::optional<size_t> findName(const FileDir& files, std::string_view dir, const CardName& name) {
    return nrv_findEF(files, dir, name.view());
}

}  // namespace

CertFileNames nrv_formatContIndexToCertName(uint32_t index, KeyUsage usage, bool isPrivate) {
    const char* kind = usage == KeyUsage::Signature ? "ksc" : "kxc";
    CertFileNames names;
    (void)strPrintf(names.mscp, "%s%s%02x", isPrivate ? "pri" : "", kind, index & 0xFFU);
    (void)strPrintf(names.p11, "%s%s%02x", isPrivate ? "pri" : "pub", kind, index & 0xFFU);
    logMessage("Certificate file names",
               {logString("certMDName", names.mscp.view()), logString("certP11Name", names.p11.view())});
    return names;
}

KeySpec nrv_keySpecFromCert(ByteView certificate, KeyUsage usage) {
    ByteView modulus;
    if (x509GetRsaPublicKey(certificate, modulus)) {
        return usage == KeyUsage::Signature ? KeySpec::RsaSignature : KeySpec::RsaExchange;
    }
    X509EcPublicKey key;
    if (!x509GetEcPublicKey(certificate, key)) return KeySpec::None;
    const KeySpec spec = keySpecFromAlg(valueOf(usage), 1, static_cast<uint16_t>(key.curve->bits));
    if (spec == KeySpec::None) {
        logMessage("Invalid ECC key length", {logInt("pubKeyLen", key.curve->bits)});
    }
    return spec;
}

VxResult nrv_readCertificateObj(NrvContext& ctx, const FileDirRecord& file, Buffer& certificate) {
    LogScope log(kModule, __func__, {logString("name", file.name.view())});
    Buffer stored;
    VX_TRY(log, nrv_readByName(ctx, kMscpDir, file.name.view(), stored));
    if (stored.size() > kStoredCertHeader && isCompressedCert(stored.view())) {
        VX_TRY(log, nrv_decompressCert(stored.view(), certificate));
    } else {
        certificate = std::move(stored);
    }
    return log.leave(VXR_OK);
}

uint32_t nrv_certCategory(ByteView certificate) {
    return x509IsCA(certificate) ? kCertCategoryAuthority : kCertCategoryEntity;
}

VxResult nrv_certNameFromPubKey(ByteView certificate, PkcsAttr& attr) {
    ByteView key;
    X509EcPublicKey ec;
    if (x509GetRsaPublicKey(certificate, key)) {
        // the modulus
    } else if (x509GetEcPublicKey(certificate, ec)) {
        key = ec.x();
    } else {
        return VXR_BAD_DATA;
    }
    GuidText text;
    VX_TRY(nrv_guidToText(key, text));
    attrPutText(attr, text.view());
    return VXR_OK;
}

VxResult nrv_certIdFromPubKey(ByteView certificate, PkcsAttr& attr) {
    Digest digest;
    ByteView modulus;
    X509EcPublicKey ec;
    if (x509GetRsaPublicKey(certificate, modulus)) {
        VX_TRY(hashOf(sha1Init, {modulus}, digest));
    } else if (x509GetEcPublicKey(certificate, ec)) {
        constexpr uint8_t kUncompressed[] = {0x04};
        VX_TRY(hashOf(sha1Init, {ByteView(kUncompressed), ec.coordinates}, digest));
    } else {
        return VXR_BAD_DATA;
    }
    attrPutValue(attr, digest.view().first(kSha1Size));
    return VXR_OK;
}

VxResult nrv_listMscpFiles(NrvContext& ctx, FileDir& files) {
    FileDir all;
    VX_TRY(nrv_readFileDir(ctx, kMscpDir, all));
    const CardName mscp = cardName(kMscpDir);
    files.clear();
    for (const FileDirRecord& record : all) {
        if (record.dir == mscp) (void)files.push(record);  // no more than were listed
    }
    return VXR_OK;
}

CertFilePlaces nrv_formatCertHandleToObjIDs(ContainerIndex index, KeyUsage usage, const FileDir& mscp,
                                            const FileDir& p11, uint32_t maxContainers) {
    CertFileNames names = nrv_formatContIndexToCertName(index, usage, false);
    CertFilePlaces places = {.mscp = findName(mscp, kMscpDir, names.mscp), .p11 = findName(p11, kP11Dir, names.p11)};
    // A root certificate may be one that only the user can read.
    if (index >= maxContainers && !places.mscp) {
        names = nrv_formatContIndexToCertName(index, usage, true);
        places = {.mscp = findName(mscp, kMscpDir, names.mscp), .p11 = findName(p11, kP11Dir, names.p11)};
    }
    logMessage("Certificate files", {logInt("*nExistsCSPFile", places.mscp ? static_cast<int64_t>(*places.mscp) : -1),
                                     logInt("*nExistsP11File", places.p11 ? static_cast<int64_t>(*places.p11) : -1)});
    return places;
}

VxResult nrv_certRecordOf(NrvContext& ctx, ContainerIndex index, uint32_t maxContainers, ContainersInfoRecord& record) {
    if (index >= maxContainers) {
        record = {
            .is_used = true, .role_id = NrvRole::User, .exchange = {.bit_size = 1, .key_spec = KeySpec::RsaExchange}};
        return VXR_OK;
    }
    VX_TRY(nrv_getContainerInfo(ctx, index, record));
    if (!record.is_used && !propIsOn("DestroyCertificate")) return CKR_OBJECT_HANDLE_INVALID;
    return VXR_OK;
}
