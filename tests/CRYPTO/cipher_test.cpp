/*
 * Checks the AES, triple DES and CCM functions against OpenSSL, whose results come from the two
 * reference helpers. The Ciphers tests run on each provider, while the CipherModes tests cover
 * refused sizes, CBC fed in pieces and CCM. Inputs come from noise, which the tests expect to
 * return the same bytes again for the same arguments.
 */
#include "CRYPTO/cipher.h"

#include "CRYPTO/ccm.h"
#include "CRYPTO/reference.h"

namespace {

using CipherContext = Unique<EVP_CIPHER_CTX*, EVP_CIPHER_CTX_free>;

using Ciphers = OnEachProvider;
RUN_ON_EACH_PROVIDER(Ciphers);

// Works in place on its own copy of the data. The final call is left out, so OpenSSL adds no
// padding block and 80 bytes in give 80 bytes out; the data must therefore be whole blocks. ECB
// callers pass an empty iv.
Bytes referenceEncrypt(const std::string& cipher, const Bytes& key, const Bytes& iv, Bytes data) {
    const CipherContext ctx(EVP_CIPHER_CTX_new());
    int size = static_cast<int>(data.size());
    EXPECT_TRUE(EVP_EncryptInit(ctx.get(), EVP_get_cipherbyname(cipher.c_str()), key.data(), iv.data()) &&
                EVP_EncryptUpdate(ctx.get(), data.data(), &size, data.data(), size));
    return data;
}

// Returns the cryptogram with its tag behind it, the layout that ccmDecrypt takes. OpenSSL's CCM
// needs the nonce and tag lengths before the key and nonce, hence two init calls, and takes the
// whole message in a single update.
Bytes referenceSeal(const Bytes& key, const Bytes& nonce, const Bytes& plain) {
    const CipherContext ctx(EVP_CIPHER_CTX_new());
    Bytes sealed = plain + Bytes(kCcmTagSize);
    int size = static_cast<int>(plain.size());
    EXPECT_TRUE(EVP_EncryptInit(ctx.get(), EVP_aes_256_ccm(), nullptr, nullptr) &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, kCcmNonceSize, nullptr) &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kCcmTagSize, nullptr) &&
                EVP_EncryptInit(ctx.get(), nullptr, key.data(), nonce.data()) &&
                EVP_EncryptUpdate(ctx.get(), sealed.data(), &size, sealed.data(), size) &&
                EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kCcmTagSize, &sealed[plain.size()]));
    return sealed;
}

TEST_P(Ciphers, AesAgreesWithOpenSslInPlace) {
    const Bytes plain = noise(80, 2);
    const Bytes iv = noise(kAesBlockSize, 3);
    for (const size_t keySize : {16, 24, 32}) {
        const std::string name = "aes-" + std::to_string(keySize * 8);
        SCOPED_TRACE(name);
        const Bytes key = noise(keySize);
        Bytes data = plain;
        // Input and output are the same buffer here, so a block must be read before it is
        // overwritten.
        ASSERT_EQ(aesCbcEncrypt(key, iv, data, data), VXR_OK);
        EXPECT_EQ(data, referenceEncrypt(name + "-cbc", key, iv, plain));
        ASSERT_EQ(aesCbcDecrypt(key, iv, data, data), VXR_OK);
        EXPECT_EQ(data, plain);
        ASSERT_EQ(aesEcbEncrypt(key, data, data), VXR_OK);
        EXPECT_EQ(data, referenceEncrypt(name + "-ecb", key, {}, plain));
        // An empty iv has to act as a block of zeros, which is what the reference gets.
        ASSERT_EQ(aesCbcEncrypt(key, {}, plain, data), VXR_OK);
        EXPECT_EQ(data, referenceEncrypt(name + "-cbc", key, Bytes(kAesBlockSize), plain));
    }
}

// One import serves message after message: each starts a chain of its own, whatever came before it.
TEST_P(Ciphers, AnImportedAesKeyServesEachMessageAsANewKeyWould) {
    const Bytes key = noise(32);
    const Bytes iv = noise(kAesBlockSize, 3);
    const Bytes plain = noise(48, 2);
    const Bytes zeroIv(kAesBlockSize);
    AesKey imported;
    Bytes data(plain.size());
    // A key object refuses to work before a key has been imported.
    EXPECT_EQ(imported.cbcEncrypt(iv, plain, data), VXR_BAD_ARGUMENT);
    ASSERT_EQ(imported.import(key), VXR_OK);
    // The second round starts after an ECB call and a refused decryption, so any state they left
    // in the key would show up in its first cryptogram.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(imported.cbcEncrypt(iv, plain, data), VXR_OK);
        EXPECT_EQ(data, referenceEncrypt("aes-256-cbc", key, iv, plain));
        ASSERT_EQ(imported.cbcDecrypt(iv, data, data), VXR_OK);
        EXPECT_EQ(data, plain);
        ASSERT_EQ(imported.cbcEncrypt({}, plain, data), VXR_OK);
        EXPECT_EQ(data, referenceEncrypt("aes-256-cbc", key, zeroIv, plain));
        // 20 bytes are one block and a quarter. The refusal must not disturb the calls that
        // follow.
        EXPECT_EQ(imported.cbcDecrypt({}, Bytes(20), data), VXR_BUFFER_TOO_SMALL);
        ASSERT_EQ(imported.ecbEncrypt(plain, data), VXR_OK);
        EXPECT_EQ(data, referenceEncrypt("aes-256-ecb", key, {}, plain));
    }
}

TEST_P(Ciphers, TripleDesAgreesWithOpenSsl) {
    const Bytes plain = noise(24, 2);
    // A 16-byte key selects two-key triple DES, des-ede for OpenSSL, and a 24-byte key the
    // three-key form.
    const std::pair<const char*, Bytes> cases[] = {
        {"des-ede", noise(16)}, {"des-ede3", noise(24)}, {"des-ede3", Bytes(24)}};  // cards come with the weak key
    for (const auto& [name, key] : cases) {
        Bytes data(plain.size());
        ASSERT_EQ(des3EcbEncrypt(key, plain, data), VXR_OK);
        EXPECT_EQ(data, referenceEncrypt(name, key, {}, plain)) << toHex(key);
        ASSERT_EQ(des3EcbDecrypt(key, data, data), VXR_OK);
        EXPECT_EQ(data, plain);
    }
}

using CipherModes = AttachedTest;

// A wrong key or iv length is a bad argument, while data that is not whole blocks, or does not fit
// the output, is a buffer that is too small: 48 bytes into 32, for example. Decrypting nothing is
// refused as well. The last line shows that none of the calls touched the output.
TEST_F(CipherModes, WrongSizesAreRefusedWithNothingWritten) {
    const Bytes key = noise(16);
    Bytes out(32);
    EXPECT_EQ(aesEcbEncrypt(noise(8), noise(16), out), VXR_BAD_ARGUMENT);
    EXPECT_EQ(aesEcbEncrypt(noise(40), noise(16), out), VXR_BAD_ARGUMENT);
    EXPECT_EQ(des3EcbEncrypt(noise(8), noise(8), out), VXR_BAD_ARGUMENT);
    EXPECT_EQ(aesCbcEncrypt(key, noise(8), noise(16), out), VXR_BAD_ARGUMENT);
    EXPECT_EQ(aesEcbEncrypt(key, noise(20), out), VXR_BUFFER_TOO_SMALL);
    EXPECT_EQ(aesEcbEncrypt(key, noise(48), out), VXR_BUFFER_TOO_SMALL);
    EXPECT_EQ(aesCbcEncrypt(key, {}, noise(20), out), VXR_BUFFER_TOO_SMALL);
    EXPECT_EQ(aesCbcDecrypt(key, {}, noise(20), out), VXR_BUFFER_TOO_SMALL);
    EXPECT_EQ(aesCbcDecrypt(key, {}, {}, out), VXR_BUFFER_TOO_SMALL);
    EXPECT_EQ(aesCbcEncrypt(key, {}, noise(16), {}), VXR_BUFFER_TOO_SMALL);
    EXPECT_EQ(out, Bytes(32));
}

// Asks for each piece's size first, and gives exactly that much room.
Bytes cbcInPieces(CipherDirection direction, const Bytes& key, ByteView in, size_t pieceSize) {
    CipherCtx ctx;
    EXPECT_EQ(aesCbcInit(ctx, direction, key), VXR_OK);
    Bytes out(in.size() + 1);
    size_t done = 0;
    // The empty piece at the end of the input selects the final call. With 64 bytes in pieces of
    // 17 the updates get 17, 17, 17 and 13 bytes, then cbcFinal runs once.
    for (bool more = true; more;) {
        const ByteView piece = atMost(in, pieceSize);
        in = in.subspan(piece.size());
        more = !piece.empty();
        const auto step = more ? cbcUpdate : cbcFinal;
        size_t size = 0;
        // Asking for the size must not consume the piece, because the next line passes the same
        // one again.
        EXPECT_EQ(step(ctx, piece, {}, size), VXR_OK);
        EXPECT_EQ(step(ctx, piece, MutableBytes(out).subspan(done, size), size), VXR_OK);
        done += size;
        // Decryption keeps one block back until the final call; encryption has nothing left by
        // then, so no padding is added.
        if (!more) EXPECT_EQ(size, direction == CipherDirection::Decrypt ? kAesBlockSize : 0);
    }
    out.resize(done);
    return out;
}

TEST_F(CipherModes, CbcTakesAnyPiecesAndHoldsTheLastPlainBlockBack) {
    const Bytes key = noise(16);
    const Bytes plain = noise(64, 2);
    // The zero iv matches cbcInPieces, which gives aesCbcInit none.
    const Bytes cryptogram = referenceEncrypt("aes-128-cbc", key, Bytes(kAesBlockSize), plain);
    // The sizes fall below a block, on its edge, just past it and on two blocks, so pieces both
    // split blocks and span them.
    for (const size_t pieceSize : {1, 7, 16, 17, 32}) {
        EXPECT_EQ(cbcInPieces(CipherDirection::Encrypt, key, plain, pieceSize), cryptogram) << pieceSize;
        EXPECT_EQ(cbcInPieces(CipherDirection::Decrypt, key, cryptogram, pieceSize), plain) << pieceSize;
    }
}

TEST_F(CipherModes, CcmOpensWhatOpenSslSealed) {
    const Bytes key = noise(32);
    const Bytes nonce = noise(8, 2);
    // Size 0 gives a sealed message that is nothing but the tag.
    for (const size_t size : {0, 1, 64, 132, 4200}) {
        Buffer plain;
        ASSERT_EQ(ccmDecrypt(key, nonce, referenceSeal(key, nonce, noise(size, 3)), plain), VXR_OK) << size;
        EXPECT_EQ(toBytes(plain), noise(size, 3));
    }
}

TEST_F(CipherModes, CcmGivesNothingOfAChangedMessage) {
    const Bytes key = noise(32);
    const Bytes nonce = noise(8, 2);
    const Bytes sealed = referenceSeal(key, nonce, noise(20, 3));
    Buffer plain;
    // Flips one bit in each byte in turn, through the cryptogram and the tag alike, so a change in
    // either must be noticed.
    for (size_t i = 0; i < sealed.size(); ++i) {
        Bytes changed = sealed;
        changed[i] ^= 1;
        EXPECT_EQ(ccmDecrypt(key, nonce, changed, plain), VXR_BAD_DATA) << i;
    }
    // Seven bytes are refused as an argument, before it comes to a mismatch of the tag.
    EXPECT_EQ(ccmDecrypt(key, nonce, noise(7), plain), VXR_BAD_ARGUMENT);
    EXPECT_TRUE(plain.empty());
}

}  // namespace
