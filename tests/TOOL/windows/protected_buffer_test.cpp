/*
 * Exercises the protected buffers with AES-128 from OpenSSL offered under the names of Windows'
 * memory encryption functions. A test stores a secret, reads it back, and looks at the stored
 * bytes while the buffer is closed. The fake cipher keeps a copy of what it was last asked to
 * encrypt, which shows the padding, and a global switch makes it fail on demand. The fixture
 * resets both before each test.
 */
#include "windows/protected_buffer.h"

#include <openssl/evp.h>

#include <thread>

#include "TOOL/windows/fake_windows.h"
#include "support/attach.h"
#include "support/bytes.h"
#include "support/child_process.h"

namespace {

// Wine's functions succeed and change nothing, so these take their place.
bool cipherWorks = true;
Bytes lastPlaintext;

// Works in place under one fixed key, so that what one function of a pair encrypts the other can
// decrypt. A size that is not a multiple of 16 fails, as it does with Windows' own functions.
bool aes(void* data, DWORD size, bool encrypt) {
    if (!cipherWorks || size % 16 != 0) return false;
    auto* bytes = static_cast<uint8_t*>(data);
    // The copy has to be taken first, since the encryption overwrites these bytes.
    if (encrypt) lastPlaintext.assign(bytes, bytes + size);
    const Unique<EVP_CIPHER_CTX*, EVP_CIPHER_CTX_free> context(EVP_CIPHER_CTX_new());
    // EVP_Cipher processes whole blocks and adds no padding of its own, so the output fits exactly
    // over the input.
    return EVP_CipherInit(context.get(), EVP_aes_128_ecb(), countingBytes(16).data(), nullptr, encrypt) == 1 &&
           EVP_Cipher(context.get(), bytes, bytes, size) > 0;
}

template <bool Encrypt>
BOOL WINAPI cryptMemory(void* data, DWORD size, DWORD flags) {
    return flags == 0 && aes(data, size, Encrypt);
}

template <bool Encrypt>
LONG WINAPI rtlMemory(void* data, ULONG size, ULONG flags) {
    // This pair answers with an NTSTATUS, where 0 means success, unlike the BOOL of the newer
    // pair.
    return flags == 0 && aes(data, size, Encrypt) ? 0 : static_cast<LONG>(STATUS_INVALID_PARAMETER);
}

ProtectedBuffer protect(ByteView secret) {
    ProtectedBuffer buffer;
    EXPECT_EQ(protBufFromData(secret, buffer), VXR_OK);
    return buffer;
}

Bytes contentOf(const ProtectedBuffer& buffer) {
    Secret<8192> content;
    EXPECT_EQ(protBufRead(buffer, content), VXR_OK);
    return toBytes(content);
}

// Where the payload lies, to be looked at while the buffer is closed.
MutableBytes storageOf(const ProtectedBuffer& buffer) {
    // The buffer closes again when this object goes out of scope. The returned view owns nothing
    // and is good only while the buffer lives.
    OpenBuffer open;
    EXPECT_EQ(open.open(buffer), VXR_OK);
    return open.bytes();
}

void expectEncryptedAtRest() {
    // The padding fills the last block, and each padding byte holds the padding's length: 15 bytes
    // take one byte of value 1. A secret of 16 bytes gets a whole further block, and 5000 bytes
    // get 8, making 5008 or 313 blocks.
    for (const auto& [size, padding] : {std::pair(1, 15), {15, 1}, {16, 16}, {5000, 8}}) {
        const Bytes secret = countingBytes(size, '0');
        const ProtectedBuffer buffer = protect(secret);
        EXPECT_EQ(lastPlaintext, secret + Bytes(padding, padding));
        EXPECT_EQ(contentOf(buffer), secret);
        EXPECT_NE(toBytes(storageOf(buffer)), secret);
    }
}

// The cipher functions are bound at the first use in the process, and stay. Every test offers the same pair, and one
// that offers another runs in a new process.
class ProtectedMemory : public AttachedTest {
protected:
    ProtectedMemory() {
        cipherWorks = true;
        lastPlaintext.clear();
        exports.set("CryptProtectMemory", cryptMemory<true>);
        exports.set("CryptUnprotectMemory", cryptMemory<false>);
    }

    const Bytes pin = ascii("a PIN of more than one block");
    FakeExports exports;
};

TEST_F(ProtectedMemory, SecretsAreEncryptedAtRest) {
    expectEncryptedAtRest();
}

TEST_F(ProtectedMemory, FallsBackToTheOlderPair) {
    if (!inNewProcess()) return;
    // One missing half is enough to give up the newer pair, although its encrypting function is
    // still offered.
    exports.hide("CryptUnprotectMemory");
    exports.set("SystemFunction040", rtlMemory<true>);
    exports.set("SystemFunction041", rtlMemory<false>);
    expectEncryptedAtRest();

    // The functions stay bound here and fail when called, which has to be reported just as a
    // missing pair is.
    cipherWorks = false;
    ProtectedBuffer buffer;
    EXPECT_EQ(protBufFromData(pin, buffer), VXR_BAD_DATA);
}

TEST_F(ProtectedMemory, KeepsNothingWithoutACipher) {
    if (!inNewProcess()) return;
    exports.hide("CryptProtectMemory");
    exports.hide("SystemFunction040");
    ProtectedBuffer buffer;
    EXPECT_EQ(protBufFromData(pin, buffer), VXR_BAD_DATA);
    EXPECT_FALSE(buffer);
}

TEST_F(ProtectedMemory, WorksWithoutLockedPages) {
    const ImportPatch noLock("VirtualLock", +[](void*, SIZE_T) -> BOOL { return FALSE; });
    expectEncryptedAtRest();
}

TEST_F(ProtectedMemory, RefusesMisuseAndStaysUsable) {
    ProtectedBuffer buffer;
    OpenBuffer first;
    OpenBuffer second;
    EXPECT_EQ(first.open(buffer), VXR_BAD_ARGUMENT);
    EXPECT_EQ(protBufCreate(0, buffer), VXR_BAD_ARGUMENT);
    // Padding added to this size would wrap round to a small number, so the request must fail
    // instead.
    EXPECT_EQ(protBufCreate(SIZE_MAX, buffer), VXR_NO_MEMORY);

    ASSERT_EQ(protBufCreate(3, buffer), VXR_OK);
    EXPECT_EQ(protBufClose(buffer), VXR_BAD_STATE);
    ASSERT_EQ(first.open(buffer), VXR_OK);
    EXPECT_EQ(second.open(buffer), VXR_BAD_STATE);
    // Only the middle byte is written. The final check expects 00 07 00, so a new buffer starts
    // zeroed and closing keeps what was written.
    first.bytes()[1] = 7;
    ASSERT_EQ(first.close(), VXR_OK);

    Bytes small = hex("EE EE");
    size_t size = 0;
    EXPECT_EQ(protBufRead(buffer, small, size), VXR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 3U);
    EXPECT_EQ(small, hex("EE EE"));
    EXPECT_EQ(contentOf(buffer), hex("00 07 00"));
}

TEST_F(ProtectedMemory, DamagedOrUnreadableBufferStaysEncrypted) {
    const ProtectedBuffer buffer = protect(pin);
    const MutableBytes storage = storageOf(buffer);
    ASSERT_FALSE(storage.empty());
    // The PIN's 28 bytes and 4 of padding make two blocks. One changed bit in the second garbles
    // all of that block when decrypted, padding included, which is how the damage is noticed.
    storage.back() ^= 1;
    const Bytes damaged = toBytes(storage);
    MutableBytes plaintext;
    EXPECT_EQ(protBufOpen(buffer, plaintext), VXR_BAD_DATA);
    EXPECT_EQ(toBytes(storage), damaged);

    storage.back() ^= 1;
    cipherWorks = false;
    EXPECT_EQ(protBufOpen(buffer, plaintext), VXR_BAD_DATA);
    cipherWorks = true;
    EXPECT_EQ(contentOf(buffer), pin);
}

TEST_F(ProtectedMemory, FreeingWipesAndTheLastBufferReturnsThePages) {
    ProtectedBuffer neighbour = protect(pin);
    ProtectedBuffer buffer = protect(pin);
    MutableBytes plaintext;
    ASSERT_EQ(protBufOpen(buffer, plaintext), VXR_OK);
    buffer.reset();
    // The neighbour still holds the pages, so the freed bytes can be read here. After the
    // neighbour goes, the address is only queried.
    EXPECT_TRUE(allBytesAre(plaintext, 0));
    EXPECT_EQ(contentOf(neighbour), pin);

    neighbour.reset();
    MEMORY_BASIC_INFORMATION pages;
    ASSERT_NE(VirtualQuery(plaintext.data(), &pages, sizeof pages), 0U);
    EXPECT_EQ(pages.State, DWORD{MEM_FREE});
}

TEST_F(ProtectedMemory, ThreadsShareThePoolAndOneBuffer) {
    const ProtectedBuffer shared = protect(pin);
    // Declared after the shared buffer, so the threads are joined before it is freed.
    std::vector<std::jthread> threads;
    for (uint8_t id = 0; id < 4; ++id) {
        threads.emplace_back([&, id] {
            for (size_t size = 1; size < 3000; size += 13) {
                const Bytes own(size, id);
                const ProtectedBuffer buffer = protect(own);
                // Several threads may read this buffer at the same moment, and each read has to
                // succeed, although a second OpenBuffer on an open buffer is refused.
                EXPECT_EQ(contentOf(shared), pin);
                EXPECT_EQ(contentOf(buffer), own);
            }
        });
    }
}

}  // namespace
