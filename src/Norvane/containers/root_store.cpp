#include "Norvane/containers/root_store.h"

#include "CRYPTO/hash.h"
#include "Norvane/cert_compression.h"
#include "Norvane/context.h"
#include "Norvane/directory_records.h"
#include "Norvane/fs/create.h"
#include "Norvane/fs/directory.h"
#include "Norvane/fs/read.h"
#include "Norvane/fs/write.h"
#include "data/pkcs7.h"
#include "data/x509.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_msroots";

// The cache holds the certificates under their places in the store, and the sequence ends at the first gap.
CacheName entryName(size_t index) {
    return cacheName("msr-%02x", static_cast<unsigned>(index));
}

bool cachedCertificate(NrvContext& ctx, size_t index, Buffer& certificate) {
    return vxCacheGet(ctx.publicCache, entryName(index), certificate) == VXR_OK;
}

// The cached certificates end at the first index that has none.
void dropCachedCertificates(NrvContext& ctx) {
    for (size_t index = 0; vxCacheHas(ctx.publicCache, entryName(index)); ++index) {
        vxCacheClear(ctx.publicCache, entryName(index));
    }
}

}  // namespace

VxResult readMSROOTSFile(NrvContext& ctx, Buffer& bag) {
    LogScope log(kModule, __func__);
    Buffer stored;
    VX_TRY(log, nrv_readByName(ctx, kMscpDir, kMsRootsName, stored));
    if (stored.size() < 2) return log.leave(CKR_DEVICE_ERROR);
    if (!isCompressedCert(stored.view())) {
        bag = std::move(stored);
        return log.leave(VXR_OK);
    }
    Buffer expanded;
    VX_TRY(log, nrv_decompressCert(stored.view(), expanded));
    bag = std::move(expanded);
    return log.leave(VXR_OK);
}

VxResult nrv_msrootsCertHandle(ByteView certificate, NrvObjectHandle& handle) {
    Digest digest;
    VX_TRY(hashOf(sha256Init, {certificate}, digest));
    handle = NrvObjectHandle{uint32_t{valueOf(ObjectClass::RootCertificate)} << 24 | uint32_t{digest[2]} << 16 |
                             uint32_t{digest[1]} << 8 | digest[0]};
    return VXR_OK;
}

VxResult listHandlesMSROOTS(NrvContext& ctx, ByteView bag, Vector<NrvObjectHandle>* handles) {
    LogScope log(kModule, __func__);
    VxResult result = VXR_OK;
    DerCursor cursor;
    ByteView certificate;
    size_t index = 0;
    while (pkcs7NextCertificate(bag, cursor, certificate)) {
        ByteView serial;
        if (!x509GetSerial(certificate, serial)) {
            log.message("Failed to parse certificate");
            continue;
        }
        result = vxCacheSet(ctx.publicCache, entryName(index), certificate);
        NrvObjectHandle handle = NrvObjectHandle::None;
        VX_TRY(log, nrv_msrootsCertHandle(certificate, handle));
        log.message("MSROOTS cert", {logInt("index", index), logHex("handle", handle)});
        if (handles) VX_TRY(log, handles->push(handle));
        ++index;
    }
    // What a larger store left behind would pass for more of this one.
    vxCacheClear(ctx.publicCache, entryName(index));
    return log.leave(result);
}

VxResult nrv_MSROOTS_Read(NrvContext& ctx, Vector<NrvObjectHandle>* handles) {
    LogScope log(kModule, __func__);
    Buffer certificate;
    size_t index = 0;
    for (; cachedCertificate(ctx, index, certificate); ++index) {
        NrvObjectHandle handle = NrvObjectHandle::None;
        VX_TRY(log, nrv_msrootsCertHandle(certificate.view(), handle));
        log.message("MSROOTS cert", {logInt("index", index), logHex("handle", handle)});
        if (handles) VX_TRY(log, handles->push(handle));
    }
    if (index > 0) return log.leave(VXR_OK);

    Buffer bag;
    VX_TRY(log, readMSROOTSFile(ctx, bag));
    return log.leave(listHandlesMSROOTS(ctx, bag.view(), handles));
}

VxResult nrv_MSROOTS_GetCert(NrvContext& ctx, NrvObjectHandle handle, Buffer& certificate) {
    LogScope log(kModule, __func__, {logHex("handle", handle)});
    VX_TRY(log, nrv_MSROOTS_Read(ctx, nullptr));
    Buffer cached;
    for (size_t index = 0; cachedCertificate(ctx, index, cached); ++index) {
        NrvObjectHandle found = NrvObjectHandle::None;
        VX_TRY(log, nrv_msrootsCertHandle(cached.view(), found));
        if (found != handle) continue;
        certificate = std::move(cached);
        return log.leave(VXR_OK);
    }
    return log.leave(CKR_OBJECT_HANDLE_INVALID);
}

VxResult nrv_writeMSROOTSFile(NrvContext& ctx, ByteView bag) {
    LogScope log(kModule, __func__, {logInt("size", bag.size())});
    // The certificates kept from the old store would go on being listed, in this process and in those that carry the
    // cache over to the next marker.
    dropCachedCertificates(ctx);
    Buffer stored;
    VX_TRY(log, nrv_compressCert(bag, stored));
    VX_TRY(log, nrv_createDir(ctx, kMscpDir, DirAccessKind::User));
    FileId id = 0;
    const VxResult created = nrv_createEF(
        ctx,
        {.dir = kMscpDir, .name = kMsRootsName, .size = stored.size(), .access = FileAccessKind::EveryoneReadUserWrite},
        &id);
    if (created != VXR_EXISTS) VX_TRY(log, created);
    // The .NET card's files have names alone.
    if (ctx.facts.isNet) return log.leave(nrv_write(ctx, {.dir = kMscpDir, .name = kMsRootsName}, stored.view()));
    return log.leave(nrvmd_WRITE(ctx, id, stored.view()));
}

namespace {

VxResult rebuildStore(NrvContext& ctx, std::span<const ByteView> certificates) {
    Buffer bag;
    if (const VxResult built = pkcs7BuildCertBag(certificates, bag); built != VXR_OK) {
        return built == VXR_NO_MEMORY ? VXR_NO_MEMORY : VXR_FAILED;
    }
    return nrv_writeMSROOTSFile(ctx, bag.view());
}

// Takes every cached certificate out of the cache, and keeps those that `keep` accepts.
template <typename Keep>
VxResult takeCachedCertificates(NrvContext& ctx, Vector<Buffer>& kept, bool& removed, Keep keep) {
    Buffer certificate;
    for (size_t index = 0; cachedCertificate(ctx, index, certificate); ++index) {
        vxCacheClear(ctx.publicCache, entryName(index));
        bool stays = true;
        VX_TRY(keep(certificate.view(), stays));
        if (!stays) {
            removed = true;
            continue;
        }
        VX_TRY(kept.push(std::move(certificate)));
    }
    return VXR_OK;
}

template <typename Keep>
VxResult deleteCertificates(NrvContext& ctx, Keep keep) {
    VX_TRY(nrv_MSROOTS_Read(ctx, nullptr));
    Vector<Buffer> kept;
    bool removed = false;
    VX_TRY(takeCachedCertificates(ctx, kept, removed, keep));
    if (!removed) return VXR_OK;
    Vector<ByteView> views;
    for (const Buffer& certificate : kept) VX_TRY(views.push(certificate.view()));
    return rebuildStore(ctx, {views.data(), views.size()});
}

}  // namespace

VxResult nrv_MSROOTS_AddCerts(NrvContext& ctx, std::span<const ByteView> certificates) {
    LogScope log(kModule, __func__, {logInt("count", certificates.size())});
    // A card without a store gets its first one.
    Buffer bag;
    const VxResult read = readMSROOTSFile(ctx, bag);
    if (read != VXR_NOT_FOUND) VX_TRY(log, read);
    Vector<ByteView> all;
    DerCursor cursor;
    ByteView certificate;
    while (pkcs7NextCertificate(bag.view(), cursor, certificate)) VX_TRY(log, all.push(certificate));
    for (const ByteView added : certificates) VX_TRY(log, all.push(added));
    return log.leave(rebuildStore(ctx, {all.data(), all.size()}));
}

VxResult nrv_MSROOTS_AddCert(NrvContext& ctx, ByteView certificate) {
    return nrv_MSROOTS_AddCerts(ctx, {&certificate, 1});
}

VxResult nrv_MSROOTS_DeleteCert(NrvContext& ctx, ByteView certificate) {
    LogScope log(kModule, __func__);
    return log.leave(deleteCertificates(ctx, [&](ByteView cached, bool& stays) {
        stays = !bytesEqual(cached, certificate);
        return VXR_OK;
    }));
}

VxResult nrv_MSROOTS_DeleteCert2(NrvContext& ctx, NrvObjectHandle handle) {
    LogScope log(kModule, __func__, {logHex("handle", handle)});
    return log.leave(deleteCertificates(ctx, [&](ByteView cached, bool& stays) {
        NrvObjectHandle found = NrvObjectHandle::None;
        VX_TRY(nrv_msrootsCertHandle(cached, found));
        stays = found != handle;
        return VXR_OK;
    }));
}
