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

constexpr HashFacts kHashFacts[] = {
    {.algo = HashAlgo::Sha1, .length = 20, .pkcs1 = 0x12, .pss = 0x15, .ecdsa = 0x14, .oaep = 0x1D},
    {.algo = HashAlgo::Sha256, .length = 32, .pkcs1 = 0x42, .pss = 0x45, .ecdsa = 0x44, .oaep = 0x4D},
    {.algo = HashAlgo::Sha384, .length = 48, .pkcs1 = 0x52, .pss = 0x55, .ecdsa = 0x54, .oaep = 0x5D},
    {.algo = HashAlgo::Sha512, .length = 64, .pkcs1 = 0x62, .pss = 0x65, .ecdsa = 0x64, .oaep = 0x6D},
};

struct KnownDigestInfo {
    ByteView prefix;
    HashAlgo algo;
    bool bare;
    const char* found;  // the log's words, as they have always been
};

const KnownDigestInfo kKnownDigestInfos[] = {
    {kSha256Prefix, HashAlgo::Sha256, false, "Found SHA_256_HEADER"},
    {kSha256BarePrefix, HashAlgo::Sha256, true, "Found SHA_256_HEADER2"},
    {kSha384Prefix, HashAlgo::Sha384, false, "Found SHA_384_HEADER"},
    {kSha384BarePrefix, HashAlgo::Sha384, true, "Found SHA_384_HEADER"},
    {kSha512Prefix, HashAlgo::Sha512, false, "Found SHA_512_HEADER"},
    {kSha512BarePrefix, HashAlgo::Sha512, true, "Found SHA_512_HEADER2"},
};

constexpr size_t kLeadingFfBytes = 9;
constexpr size_t kPaddingStart = 2;

}  // namespace

std::span<const HashFacts> knownHashes() {
    return kHashFacts;
}

const HashFacts* hashFactsOf(HashAlgo algo) {
    for (const HashFacts& facts : kHashFacts) {
        if (facts.algo == algo) return &facts;
    }
    return nullptr;
}

const HashFacts* hashFactsOfLength(size_t length) {
    for (const HashFacts& facts : kHashFacts) {
        if (facts.length == length) return &facts;
    }
    return nullptr;
}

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
        const HashFacts& hash = *hashFactsOf(known.algo);
        if (payload.size() != known.prefix.size() + hash.length || !startsWith(payload, known.prefix)) continue;
        return PaddedHash{payload.last(hash.length), hash.pkcs1, known.found};
    }
    return PaddedHash{payload, kSignAsGiven, "Found HASH_PKCS_NO"};
}
