#include "data/pkcs7.h"

#include "data/der_writer.h"

namespace {

using enum DerTag;

constexpr uint8_t kOidData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};        // 1.2.840.113549.1.7.1
constexpr uint8_t kOidSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};  // 1.2.840.113549.1.7.2
constexpr uint8_t kVersion[] = {1};

// More than a bag adds to its certificates.
constexpr size_t kMaxBagOverhead = 64;

bool openCertificateList(ByteView bag, DerElement& list) {
    DerElement contentInfo;
    DerElement type;
    DerElement content;
    DerElement signedData;
    DerElement version;
    DerElement skipped;
    return derOpen(Sequence, contentInfo, bag) && derNext(Oid, type, contentInfo) &&
           bytesEqual(type.value, kOidSignedData) && derNext(Context0, content, contentInfo) &&
           derNext(Sequence, signedData, content) && derNext(Integer, version, signedData) &&
           bytesEqual(version.value, kVersion) && derNext(Set, skipped, signedData) &&
           derNext(Sequence, skipped, signedData) && derNext(Context0, list, signedData);
}

void putEmpty(ByteWriter& out, DerTag tag) {
    derFixLength(out, derPutTagStart(out, tag));
}

void putSignedData(ByteWriter& out, std::span<const ByteView> certificates) {
    const size_t signedData = derPutSeqStart(out);
    derPutIntegerOne(out);
    putEmpty(out, Set);  // digest algorithms

    const size_t signedContent = derPutSeqStart(out);
    derPutOid(out, kOidData);
    derFixLength(out, signedContent);

    const size_t list = derPutTagStart(out, Context0);
    for (const ByteView certificate : certificates) out.bytes(certificate);
    derFixLength(out, list);

    putEmpty(out, Context1);  // revocation lists
    putEmpty(out, Set);       // signers
    derFixLength(out, signedData);
}

}  // namespace

bool pkcs7NextCertificate(ByteView bag, DerCursor& cursor, ByteView& certificate) {
    if (!std::exchange(cursor.started, true) && !openCertificateList(bag, cursor.list)) return false;
    DerElement next;
    if (!derNext(Sequence, next, cursor.list)) return false;
    certificate = next.whole;
    return true;
}

VxResult pkcs7BuildCertBag(std::span<const ByteView> certificates, Buffer& bag) {
    size_t size = kMaxBagOverhead;
    for (const ByteView certificate : certificates) size += certificate.size();
    Buffer built;
    VX_TRY(built.resize(size));

    ByteWriter out(built);
    const size_t contentInfo = derPutSeqStart(out);
    derPutOid(out, kOidSignedData);
    const size_t content = derPutTagStart(out, Context0);
    putSignedData(out, certificates);
    derFixLength(out, content);
    derFixLength(out, contentInfo);
    if (!out.ok()) return VXR_FAILED;

    built.truncate(out.size());
    bag = std::move(built);
    return VXR_OK;
}
