#include "Norvane/link/stored_keys.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "support/attach.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

Bytes wrapForThisBuild(const Bytes& aesKey) {
    const std::string pem = readText(keyFile("unwrap.pub.pem"));
    const Unique<BIO*, BIO_free> source(BIO_new_mem_buf(pem.c_str(), -1));
    const Unique<EVP_PKEY*, EVP_PKEY_free> key(PEM_read_bio_PUBKEY(source.get(), nullptr, nullptr, nullptr));
    const Unique<EVP_PKEY_CTX*, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    EVP_PKEY_encrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256());
    Bytes block(256);
    size_t size = block.size();
    EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), block.data(), &size, aesKey.data(), aesKey.size()), 1);
    return block;
}

Bytes seal(const Bytes& key, const Bytes& nonce, Bytes data) {
    const Unique<EVP_CIPHER_CTX*, EVP_CIPHER_CTX_free> ctx(EVP_CIPHER_CTX_new());
    Bytes tag(8);
    int size = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ccm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 8, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 8, nullptr);
    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data());
    EVP_EncryptUpdate(ctx.get(), data.data(), &size, data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 8, tag.data()), 1);
    return data + tag;
}

Bytes withLength(const Bytes& data) {
    return Bytes{lowByte(data.size()), highByte(data.size())} + data;
}

Bytes plainEntry(const Bytes& coordinates) {
    return hex("01 00") + Bytes(264) + withLength(coordinates);
}

Bytes encipheredEntry(const Bytes& coordinates) {
    const Bytes key = countingBytes(32, 0x40);
    const Bytes nonce = countingBytes(8, 0x90);
    return hex("01 01") + wrapForThisBuild(key) + nonce + withLength(seal(key, nonce, coordinates));
}

Bytes flipped(Bytes bytes, size_t index) {
    bytes.at(index) ^= 2;
    return bytes;
}

class StoredKeys : public AttachedTest {
protected:
    static void store(const Bytes& value) {
        setRegistryBinary(HKEY_LOCAL_MACHINE, R"(SOFTWARE\Quillon\Authentication\KVL\General)", "SMKeys", value);
    }

    const Bytes small = countingBytes(64, 1);
    const Bytes large = countingBytes(132, 2);
};

// The setting is read once in a process.
TEST_F(StoredKeys, FindsPlainAndEncipheredKeysOfTheFirstValueRead) {
    if (!inNewProcess()) return;
    const Bytes value = hex("01 00 02") + plainEntry(small) + encipheredEntry(large);
    store(value);
    EXPECT_EQ(sm_find_key(large), 1U);
    EXPECT_EQ(nrv_getSMKeysLength(), value.size());

    const Bytes other = flipped(small, 63);
    store(hex("01 00 01") + plainEntry(other));
    EXPECT_EQ(sm_find_key(small), 0U);
    EXPECT_FALSE(sm_find_key(other));
    EXPECT_FALSE(sm_find_key(atMost(large, 64)));
}

TEST_F(StoredKeys, OneFaultAnywhereLeavesNoKeys) {
    const Bytes start = hex("01 00 02") + plainEntry(small);
    const Bytes sealed = encipheredEntry(large);
    const Bytes values[] = {
        hex("01 00"),
        hex("01 00 00"),
        hex("02 00 01") + plainEntry(small),
        start,
        start + sealed + hex("00"),
        start + toBytes(atMost(sealed, sealed.size() - 1)),
        start + plainEntry(Bytes(258)),
        start + flipped(sealed, 0),    // the type
        start + flipped(sealed, 200),  // the wrapped key
        start + flipped(sealed, 260),  // the nonce
        start + flipped(sealed, 300),  // the cryptogram
        start + encipheredEntry(Bytes(65)),
        start + hex("01 01") + Bytes(264) + withLength(Bytes(7)),
    };
    for (const Bytes& value : values) {
        SmKeySet keys;
        EXPECT_EQ(sm_conv_buf_to_keys(value, keys), VXR_BAD_DATA) << &value - values;
        EXPECT_TRUE(keys.empty());
    }
}

}  // namespace
