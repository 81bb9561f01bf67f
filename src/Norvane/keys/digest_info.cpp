#include "Norvane/keys/digest_info.h"

namespace {

constexpr ByteArray<18> kMd2Prefix = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                      0x86, 0xF7, 0x0D, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
constexpr ByteArray<18> kMd4Prefix = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                      0x86, 0xF7, 0x0D, 0x02, 0x04, 0x05, 0x00, 0x04, 0x10};
constexpr ByteArray<18> kMd5Prefix = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                      0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};

constexpr ByteArray<19> kSha256Prefix = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr ByteArray<19> kSha384Prefix = {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
constexpr ByteArray<19> kSha512Prefix = {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// Some hosts leave out the NULL parameter of the algorithm.
constexpr ByteArray<17> kSha256BarePrefix = {0x30, 0x2F, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48,
                                             0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x04, 0x20};
constexpr ByteArray<17> kSha384BarePrefix = {0x30, 0x3F, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48,
                                             0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x04, 0x30};
constexpr ByteArray<17> kSha512BarePrefix = {0x30, 0x4F, 0x30, 0x0B, 0x06, 0x09, 0x60, 0x86, 0x48,
                                             0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x04, 0x40};

struct KnownDigestInfo {
    ByteView prefix;
    size_t hashSize;
    bool bare;
    uint8_t reference;
    const char* found;
};

const KnownDigestInfo kKnownDigestInfos[] = {
    {kSha256Prefix, 32, false, 0x42, "Found SHA_256_HEADER"},
    {kSha256BarePrefix, 32, true, 0x42, "Found SHA_256_HEADER2"},
    {kSha384Prefix, 48, false, 0x52, "Found SHA_384_HEADER"},
    {kSha384BarePrefix, 48, true, 0x52, "Found SHA_384_HEADER"},
    {kSha512Prefix, 64, false, 0x62, "Found SHA_512_HEADER"},
    {kSha512BarePrefix, 64, true, 0x62, "Found SHA_512_HEADER2"},
};

constexpr uint8_t kSignAsGiven = 0x02;
constexpr size_t kLeadingFfBytes = 9;
constexpr size_t kPaddingStart = 2;

}  // namespace

ByteView legacyDigestInfoPrefix(HashAlgo algo) {
    switch (algo) {
        case HashAlgo::Md2: return kMd2Prefix;
        case HashAlgo::Md4: return kMd4Prefix;
        case HashAlgo::Md5: return kMd5Prefix;
        default: return {};
    }
}

std::optional<PaddedHash> findPaddedHash(ByteView block, bool tolerant) {
    if (block.size() < kPaddingStart + kLeadingFfBytes || block[0] != 0x00 || block[1] != 0x01) return std::nullopt;
    if (!allBytesAre(block.subspan(kPaddingStart, kLeadingFfBytes), 0xFF)) return std::nullopt;

    size_t separator = kPaddingStart + kLeadingFfBytes;
    while (separator < block.size() && block[separator] != 0x00) ++separator;
    const ByteView payload = separator < block.size() ? block.subspan(separator + 1) : ByteView();

    for (const KnownDigestInfo& known : kKnownDigestInfos) {
        if (known.bare && !tolerant) continue;
        if (payload.size() != known.prefix.size() + known.hashSize || !startsWith(payload, known.prefix)) continue;
        return PaddedHash{payload.last(known.hashSize), known.reference, known.found};
    }
    return PaddedHash{payload, kSignAsGiven, "Found HASH_PKCS_NO"};
}
