// The certificates of the containers as the card keeps them: a file in "mscp" named after the key's usage and the
// container ("kxc03", "priksc01"), and a small object file of the token layer in "p11" beside it ("pubkxc03").
// Certificates without a container take indices above the card's number of containers.
#pragma once

#include <optional>

#include "Norvane/containers/container_name.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/directory_records.h"
#include "TOOL/base/buffer.h"
#include "data/attribute.h"

struct NrvContext;

// "ksc" or "kxc" and the index, behind "pri" for a private certificate; the object file has "pub" or "pri" in front.
struct CertFileNames {
    CardName mscp;
    CardName p11;
};

CertFileNames nrv_formatContIndexToCertName(uint32_t index, KeyUsage usage, bool isPrivate);

// The key spec that a certificate's key has for that usage; None for a key of no kind that a container holds.
KeySpec nrv_keySpecFromCert(ByteView certificate, KeyUsage usage);

// A certificate file's content as the certificate itself: expanded when it is stored compressed.
VxResult nrv_readCertificateObj(NrvContext& ctx, const FileDirRecord& file, Buffer& certificate);

// CKA_CERTIFICATE_CATEGORY: an authority's certificate, or one of an end entity such as the holder.
inline constexpr uint32_t kCertCategoryEntity = 1;
inline constexpr uint32_t kCertCategoryAuthority = 2;
uint32_t nrv_certCategory(ByteView certificate);

// The container's GUID text, and the SHA-1 key identifier, of a certificate's public key. VXR_BAD_DATA for a
// certificate that holds no RSA or elliptic-curve key.
VxResult nrv_certNameFromPubKey(ByteView certificate, PkcsAttr& attr);
VxResult nrv_certIdFromPubKey(ByteView certificate, PkcsAttr& attr);

// The rows that a certificate answers of itself, whatever holds it: its label and id, value, issuer, serial number,
// subject and validity. `known` is false for any other type. A name that the certificate lacks is empty, or with
// `missingName` that failure.
VxResult nrv_certificateAttr(ByteView certificate, PkcsAttr& attr, bool& known, VxResult missingName = VXR_OK);

// The records of the files in "mscp" alone.
VxResult nrv_listMscpFiles(NrvContext& ctx, FileDir& files);

// The places of a certificate's "mscp" file and "p11" object file in `mscp` and `p11`; none for a file that is not
// there. The usage is that of the certificate's key. A root certificate's files may be private ones.
struct CertFilePlaces {
    std::optional<size_t> mscp;
    std::optional<size_t> p11;
};

CertFilePlaces nrv_formatCertHandleToObjIDs(ContainerIndex index, KeyUsage usage, const FileDir& mscp,
                                            const FileDir& p11, uint32_t maxContainers);

// The record that a certificate's handle stands for: the container's, or for a root certificate (at or above the
// maximum) one in use by the user with an exchange key. CKR_OBJECT_HANDLE_INVALID for a container not in use, unless
// "DestroyCertificate" is set.
VxResult nrv_certRecordOf(NrvContext& ctx, ContainerIndex index, uint32_t maxContainers, ContainersInfoRecord& record);
