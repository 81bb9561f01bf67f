#include "trace/trace_cipher.h"

#include <atomic>
#include <climits>
#include <functional>

#include "TOOL/base/buffer.h"
#include "TOOL/base/byte_writer.h"
#include "generated/build_keys.h"

namespace {

using UniqueKey = Unique<HCRYPTKEY, CryptDestroyKey>;

constexpr size_t kAesKeySize = 24;
constexpr size_t kModulusSize = std::size(kTraceKeyModulus);
constexpr DWORD kPublicExponent = 65537;
constexpr DWORD kPublicKeyMagic = 0x31415352;  // "RSA1"

// Shared by all threads and never released: a library that traces stays in its process.
constinit std::atomic<HCRYPTPROV> sharedProvider = 0;

HCRYPTPROV provider() {
    HCRYPTPROV made = 0;
    if (sharedProvider == 0 && CryptAcquireContextW(&made, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
        if (HCRYPTPROV none = 0; !sharedProvider.compare_exchange_strong(none, made)) CryptReleaseContext(made, 0);
    }
    return sharedProvider;
}

UniqueKey importKey(ByteView blob) {
    HCRYPTKEY key = 0;
    return UniqueKey(CryptImportKey(provider(), blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key) ? key : 0);
}

// CryptoAPI keeps its numbers little-endian.
UniqueKey importPublicKey() {
    const BLOBHEADER header{PUBLICKEYBLOB, CUR_BLOB_VERSION, 0, CALG_RSA_KEYX};
    const RSAPUBKEY rsa{kPublicKeyMagic, kModulusSize * CHAR_BIT, kPublicExponent};
    ByteArray<sizeof header + sizeof rsa + kModulusSize> blob{};
    ByteWriter(blob).bytes(bytesOf(header)).bytes(bytesOf(rsa)).bytes(kTraceKeyModulus);
    memReverse(MutableBytes(blob).last(kModulusSize));
    return importKey(blob);
}

bool wrapKey(ByteView key, MutableBytes wrapped) {
    const UniqueKey publicKey = importPublicKey();
    auto work = Secret<kModulusSize>::zeros();
    auto size = static_cast<DWORD>(key.size());
    if (!publicKey || !copyBytes(work, key)) return false;
    if (!CryptEncrypt(publicKey.get(), 0, TRUE, 0, work.data(), &size, kModulusSize) || size != kModulusSize)
        return false;
    memReverse(work);
    return copyBytes(wrapped, work);
}

UniqueKey importAesKey(ByteView key) {
    const BLOBHEADER header{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, CALG_AES_192};
    auto blob = Secret<sizeof header + sizeof(DWORD) + kAesKeySize>::zeros();
    ByteWriter(blob.bytes()).bytes(bytesOf(header)).le32(kAesKeySize).bytes(key);
    UniqueKey aes = importKey(blob);
    const DWORD mode = CRYPT_MODE_ECB;
    if (aes && !CryptSetKeyParam(aes.get(), KP_MODE, bytesOf(mode).data(), 0)) aes.reset();
    return aes;
}

}  // namespace

bool TraceCipher::start() {
    auto random = Secret<kAesKeySize + kBlockSize>::zeros();
    if (provider() == 0 || !CryptGenRandom(provider(), static_cast<DWORD>(random.size()), random.data())) return false;
    const ByteView key = random.view().first(kAesKeySize);
    const MutableBytes header = keyHeader_;
    if (!wrapKey(key, header) || !copyBytes(header.last(kBlockSize), random.view().last(kBlockSize))) return false;
    key_ = importAesKey(key);
    return ready();
}

bool TraceCipher::encipher(MutableBytes value) {
    const ByteView base = keyHeader().last(kBlockSize);
    auto stream = Secret<kBlockSize>::zeros();
    for (size_t i = 0; i < value.size(); ++i) {
        if (i % kBlockSize == 0) {
            // The last counter is never used, so that none is ever used twice.
            if (counter_ == UINT32_MAX) return false;
            ByteWriter(stream.bytes()).fill(0, kBlockSize - sizeof counter_).be32(counter_++);
            std::ranges::transform(stream, base, stream.begin(), std::bit_xor<uint8_t>());
            DWORD size = kBlockSize;
            if (!CryptEncrypt(key_.get(), 0, FALSE, 0, stream.data(), &size, kBlockSize)) return false;
        }
        value[i] ^= stream[i % kBlockSize];
    }
    return true;
}
