#include <gmock/gmock.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "card/rsa_keys.h"
#include "support/card_test.h"
#include "support/trace_reader.h"

namespace {

constexpr DWORD kServerMode = CARD_SECURE_KEY_INJECTION_NO_CARD_MODE;
constexpr DWORD kSecureFunctionFlags = 1;
constexpr uint32_t kKeyDataMagic = 0x4D42444B;
constexpr BYTE kContainer = 2;
constexpr uint8_t kSessionKeyIns = 0xD4;

// What the cards and the server share when the server names no key.
const Bytes kSharedKey = hex("404142434445464748494A4B4C4D4E4F5051525354555657");

Bytes le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

Bytes reversed(Bytes bytes) {
    std::ranges::reverse(bytes);
    return bytes;
}

Bytes randomBytes(size_t size) {
    Bytes bytes(size);
    RAND_bytes(bytes.data(), static_cast<int>(size));
    return bytes;
}

Bytes keyDataBlob(const Bytes& key, uint32_t length) {
    return le32(kKeyDataMagic) + le32(1) + le32(length) + key;
}

Bytes keyDataBlob(const Bytes& key) {
    return keyDataBlob(key, static_cast<uint32_t>(key.size()));
}

Bytes wide(const wchar_t* text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    return {bytes, bytes + (std::wcslen(text) + 1) * sizeof(wchar_t)};
}

// CBC with PKCS #5 padding, as both ends of the injection use it.
Bytes cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& input) {
    const EVP_CIPHER* cipher = key.size() == 24 ? EVP_des_ede3_cbc() : EVP_aes_128_cbc();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    Bytes out(input.size() + 32);
    int size = 0;
    int last = 0;
    const bool done = EVP_CipherInit_ex(context, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
                      EVP_CipherUpdate(context, out.data(), &size, input.data(), static_cast<int>(input.size())) == 1 &&
                      EVP_CipherFinal_ex(context, out.data() + size, &last) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!done) return {};
    out.resize(static_cast<size_t>(size + last));
    return out;
}

Bytes zeroIv(const Bytes& key) {
    return Bytes(key.size() == 24 ? 8 : 16);
}

// The caller's records, laid out as Windows lays them out.
Bytes importKeyPairRecord(BYTE container, PIN_ID pinId, DWORD keySpec, DWORD bits, const Bytes& blob) {
    return le32(CARD_IMPORT_KEYPAIR_CURRENT_VERSION) + Bytes{container, 0, 0, 0} + le32(pinId) + le32(keySpec) +
           le32(bits) + le32(static_cast<uint32_t>(blob.size())) + blob;
}

Bytes authenticateRecord(PIN_ID pinId, const Bytes& pin) {
    return le32(CARD_AUTHENTICATE_CURRENT_VERSION) + le32(0) + le32(pinId) + le32(static_cast<uint32_t>(pin.size())) +
           pin;
}

// The card's record of an imported RSA key pair: header, the parts' length, then the parts big-endian.
Bytes keyPairPlaintext(BYTE container, BYTE pinId, DWORD keySpec, DWORD bits, const Bytes& privateBlob) {
    const size_t n = bits / 8;
    const size_t h = bits / 16;
    size_t at = 20;
    const auto part = [&](size_t size) {
        const Bytes taken(privateBlob.begin() + static_cast<ptrdiff_t>(at),
                          privateBlob.begin() + static_cast<ptrdiff_t>(at + size));
        at += size;
        return reversed(taken);
    };
    const Bytes modulus = part(n);
    const Bytes p = part(h), q = part(h), dp = part(h), dq = part(h), qinv = part(h), d = part(n);
    const Bytes exponent = reversed(Bytes(privateBlob.begin() + 16, privateBlob.begin() + 20));
    const Bytes parts = p + q + qinv + dp + dq + d + modulus + exponent;
    return Bytes{container, pinId, static_cast<uint8_t>(keySpec)} + le32(bits) +
           le32(static_cast<uint32_t>(parts.size())) + parts;
}

class SessionKeys : public EachCard<> {
protected:
    void SetUp() override { bind(variant()); }

    // A context of an injection server, which has no card.
    static std::unique_ptr<Provider> serverContext() {
        auto server = std::make_unique<Provider>();
        if (server->acquire(kServerMode) != kOk) throw std::runtime_error("no server-mode context");
        return server;
    }

    static Outcome<CARD_KEY_HANDLE> sharedKey(Provider& context, Bytes input = {}) {
        CARD_KEY_HANDLE key = 0;
        const Code code = context.call(&CARD_DATA::pfnCardGetSharedKeyHandle, input.empty() ? nullptr : input.data(),
                                       static_cast<DWORD>(input.size()), nullptr, nullptr, &key);
        return {code, key};
    }

    static Outcome<Bytes> encryptData(Provider& server, CARD_KEY_HANDLE key, const wchar_t* function, Bytes input) {
        PCARD_ENCRYPTED_DATA items = nullptr;
        DWORD count = 0;
        const Code code = server.call(&CARD_DATA::pfnMDEncryptData, key, function, input.data(),
                                      static_cast<DWORD>(input.size()), kSecureFunctionFlags, &items, &count);
        if (items == nullptr) return {code, {}};
        EXPECT_EQ(count, 1U);
        Bytes data = server.take(items->pbEncryptedData, items->cbEncryptedData);
        server.take(items, sizeof *items);
        return {code, data};
    }

    Outcome<Bytes> processData(CARD_KEY_HANDLE key, const wchar_t* function, Bytes data, DWORD room) {
        CARD_ENCRYPTED_DATA item = {.pbEncryptedData = data.data(), .cbEncryptedData = static_cast<DWORD>(data.size())};
        Bytes output(room);
        DWORD length = 0;
        const Code code = provider->call(&CARD_DATA::pfnCardProcessEncryptedData, key, function, &item, 1,
                                         room == 0 ? nullptr : output.data(), room, &length, kSecureFunctionFlags);
        output.resize(std::min<size_t>(length, room));
        return {code, output};
    }

    Outcome<CARD_KEY_HANDLE> importSessionKey(const Bytes& input, const wchar_t* algorithm = CARD_AES_ALGORITHM,
                                              DWORD flags = 2) {
        Bytes data = input;
        CARD_KEY_HANDLE key = 0;
        const Code code = provider->call(&CARD_DATA::pfnCardImportSessionKey, kContainer, nullptr, L"KeyDataBlob",
                                         algorithm, &key, data.data(), static_cast<DWORD>(data.size()), flags);
        return {code, key};
    }

    Code setIv(Provider& context, CARD_KEY_HANDLE key, Bytes iv) {
        return context.call(&CARD_DATA::pfnCardSetKeyProperty, key, CKP_INITIALIZATION_VECTOR, iv.data(),
                            static_cast<DWORD>(iv.size()), 0);
    }

    Outcome<Bytes> blockLength(Provider& context, CARD_KEY_HANDLE key, DWORD room = 4) {
        Bytes data(room);
        DWORD length = 0;
        const Code code =
            context.call(&CARD_DATA::pfnCardGetKeyProperty, key, CKP_BLOCK_LENGTH, data.data(), room, &length, 0);
        data.resize(std::min<size_t>(length, room));
        return {code, data};
    }

    PublicKey publicKey(BYTE index, DWORD keySpec) {
        CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
        EXPECT_EQ(provider->call(&CARD_DATA::pfnCardGetContainerInfo, index, 0, &info), kOk);
        const Bytes exchange = provider->take(info.pbKeyExPublicKey, info.cbKeyExPublicKey);
        const Bytes signature = provider->take(info.pbSigPublicKey, info.cbSigPublicKey);
        return keyOfPublicBlob(keySpec == AT_SIGNATURE ? signature : exchange);
    }

    // A session key of the card, unwrapped there by the container's exchange key.
    CARD_KEY_HANDLE wrappedSessionKey(const Bytes& value) {
        EXPECT_EQ(provider->generateKey(kContainer, AT_KEYEXCHANGE, 2048), kOk);
        const PublicKey wrapping = publicKey(kContainer, AT_KEYEXCHANGE);
        return importSessionKey(keyDataBlob(encrypt(wrapping.get(), value))).value();
    }

    bool isNet() const { return std::string_view(GetParam()) == "net"; }

    // A static profile keeps its signature keys under a PIN of their own.
    void logInForKeys() {
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
        if (reader->card().chip.hasStaticProfile()) ASSERT_EQ(provider->login(sim::kSignatureRole), kOk);
    }
};

INSTANTIATE_TEST_SUITE_P(, SessionKeys, testing::Values("plus", "cc", "net"), cardTestName);

// The whole injection: the server encrypts a key pair under the shared key, the card's context hands it to the card,
// and the card signs with the key.
TEST_P(SessionKeys, KeyPairInjectedByAServerSigns) {
    const HostKey host = makePrivateBlob(2048, true);
    const auto server = serverContext();
    const CARD_KEY_HANDLE serverKey = sharedKey(*server).value();
    const Bytes encrypted =
        encryptData(*server, serverKey, CSF_IMPORT_KEYPAIR,
                    importKeyPairRecord(kContainer, ROLE_USER, AT_SIGNATURE, 2048, host.privateBlob))
            .value();
    EXPECT_EQ(server->call(&CARD_DATA::pfnCardDestroyKey, serverKey), kOk);

    // Seven bytes in the clear, then the record of 1167 bytes in whole blocks.
    ASSERT_EQ(encrypted.size(), 7U + 1168U);
    const Bytes expected = keyPairPlaintext(kContainer, ROLE_USER, AT_SIGNATURE, 2048, host.privateBlob);
    ASSERT_EQ(expected.size(), 1167U);
    EXPECT_EQ(Bytes(encrypted.begin(), encrypted.begin() + 7), Bytes(expected.begin(), expected.begin() + 7));
    EXPECT_EQ(cbc(false, kSharedKey, zeroIv(kSharedKey), Bytes(encrypted.begin() + 7, encrypted.end())), expected);

    logInForKeys();
    const CARD_KEY_HANDLE cardKey = sharedKey(*provider).value();
    EXPECT_LT(cardKey, 0x100U);
    EXPECT_EQ(processData(cardKey, CSF_IMPORT_KEYPAIR, encrypted, 0).code, kOk);
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardDestroyKey, cardKey), kOk);

    const PublicKey onCard = publicKey(kContainer, AT_SIGNATURE);
    ASSERT_NE(onCard, nullptr);
    EXPECT_EQ(modulusOf(onCard.get()), modulusOf(host.key.get()));
    const Bytes hash = sha256(ascii("signed with an injected key"));
    EXPECT_TRUE(verifies(host.key.get(), hash, reversed(provider->sign(kContainer, AT_SIGNATURE, hash).value())));
}

// A session key that the card unwraps takes a key pair that OpenSSL has encrypted under it, with the IV set first.
TEST_P(SessionKeys, WrappedSessionKeyTakesAKeyPairUnderItsIv) {
    ASSERT_EQ(provider->login(ROLE_USER), kOk);
    const Bytes sessionKey = randomBytes(16);
    const CARD_KEY_HANDLE key = wrappedSessionKey(sessionKey);
    const Bytes iv = randomBytes(16);
    ASSERT_EQ(setIv(*provider, key, iv), kOk);
    Bytes cbcName = wide(CARD_CHAIN_MODE_CBC);
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardSetKeyProperty, key, CKP_CHAINING_MODE, cbcName.data(),
                             static_cast<DWORD>(cbcName.size()), 0),
              kOk);

    if (!isNet()) {
        // The cryptogram goes to the card as it is, to be unwrapped by the container's exchange key of its size.
        std::vector<sim::Command> sent;
        std::ranges::copy_if(reader->commands(), std::back_inserter(sent),
                             [](const sim::Command& command) { return command.ins == kSessionKeyIns; });
        ASSERT_EQ(sent.size(), 3U);
        const sim::CardImage card = reader->card();
        const sim::Key* wrapping = card.containerKey(kContainer, sim::KeySpec::RsaExchange);
        const auto id = std::ranges::find_if(card.keys, [&](const auto& entry) { return &entry.second == wrapping; });
        ASSERT_NE(id, card.keys.end());
        EXPECT_EQ(sent[0].p2, 0x01);
        EXPECT_EQ(Bytes(sent[0].data.begin(), sent[0].data.begin() + 2), (Bytes{id->first, 0x1A}));
        EXPECT_EQ(sent[0].data.size(), 2U + 256U);
        EXPECT_EQ(sent[2].p2, 0x03);
        EXPECT_EQ(sent[2].data, (Bytes{static_cast<uint8_t>(key), 0x0D}));
    }

    const HostKey host = makePrivateBlob(1024, false);
    const BYTE target = 3;
    const Bytes record = keyPairPlaintext(target, ROLE_USER, AT_KEYEXCHANGE, 1024, host.privateBlob);
    const Bytes item = Bytes(record.begin(), record.begin() + 7) + cbc(true, sessionKey, iv, record);
    EXPECT_EQ(processData(key, CSF_IMPORT_KEYPAIR, item, 0).code, kOk);
    const PublicKey onCard = publicKey(target, AT_KEYEXCHANGE);
    ASSERT_NE(onCard, nullptr);
    EXPECT_EQ(modulusOf(onCard.get()), modulusOf(host.key.get()));

    if (isNet()) {
        EXPECT_EQ(blockLength(*provider, key).value(), le32(16));
        EXPECT_EQ(blockLength(*provider, key, 2).code, ERROR_INSUFFICIENT_BUFFER);
    } else {
        // The file-system card does not tell it, and an unwritten answer is no success.
        EXPECT_EQ(blockLength(*provider, key).code, SCARD_E_UNSUPPORTED_FEATURE);
    }
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardDestroyKey, key), kOk);
    EXPECT_NE(setIv(*provider, key, iv), kOk);

    // Without the blob's magic, the input is the cryptogram itself.
    const CARD_KEY_HANDLE raw =
        importSessionKey(encrypt(publicKey(kContainer, AT_KEYEXCHANGE).get(), sessionKey)).value();
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardDestroyKey, raw), kOk);
}

// Only the .NET card authenticates with an encrypted PIN; its answer is Windows' response record.
TEST_P(SessionKeys, AuthenticateWithAnEncryptedPin) {
    const CARD_KEY_HANDLE key = sharedKey(*provider).value();
    const auto item = [&](const Bytes& pin) {
        const Bytes record = Bytes{0, ROLE_USER} + le32(static_cast<uint32_t>(pin.size())) + pin;
        return cbc(true, kSharedKey, zeroIv(kSharedKey), record);
    };
    const Bytes pin = reader->card().pins.at(sim::kUser).value;

    EXPECT_EQ(processData(key, CSF_AUTHENTICATE, item(pin), 0).value().size(), 0U);  // the length only
    if (!isNet()) {
        EXPECT_EQ(processData(key, CSF_AUTHENTICATE, item(pin), 12).code, SCARD_E_INVALID_PARAMETER);
        return;
    }
    // Too little room is refused before the card tries the PIN.
    EXPECT_EQ(processData(key, CSF_AUTHENTICATE, item(ascii("000000")), 11).code, SCARD_E_INSUFFICIENT_BUFFER);
    const uint8_t limit = reader->card().pins.at(sim::kUser).tryLimit;
    EXPECT_EQ(reader->card().pins.at(sim::kUser).triesLeft, limit);

    EXPECT_NE(processData(key, CSF_AUTHENTICATE, item(ascii("000000")), 12).code, kOk);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).triesLeft, limit - 1);
    const Bytes response = processData(key, CSF_AUTHENTICATE, item(pin), 12).value();
    EXPECT_EQ(response, le32(CARD_AUTHENTICATE_RESPONSE_CURRENT_VERSION) + le32(0) + le32(limit));
    EXPECT_EQ(reader->card().pins.at(sim::kUser).triesLeft, limit);

    // A change of the PIN that a server has prepared under the same shared key.
    const auto server = serverContext();
    const Bytes newPin = ascii("13572468");
    const Bytes change = le32(CARD_CHANGE_AUTHENTICATOR_CURRENT_VERSION) + le32(0) + le32(ROLE_USER) +
                         le32(static_cast<uint32_t>(pin.size())) + le32(ROLE_USER) + le32(8) + le32(0) + pin + newPin;
    const Bytes encrypted = encryptData(*server, sharedKey(*server).value(), CSF_CHANGE_AUTHENTICATOR, change).value();
    EXPECT_EQ(processData(key, CSF_CHANGE_AUTHENTICATOR, encrypted, 8).value(),
              le32(CARD_CHANGE_AUTHENTICATOR_RESPONSE_CURRENT_VERSION) + le32(limit));
    EXPECT_EQ(reader->card().pins.at(sim::kUser).value, newPin);
}

// Blobs whose own lengths reach beyond the input, or that name what the card cannot take, never reach the card.
TEST_P(SessionKeys, MalformedInputLeavesTheCardAlone) {
    ASSERT_EQ(provider->login(ROLE_USER), kOk);
    ASSERT_EQ(provider->generateKey(kContainer, AT_KEYEXCHANGE, 2048), kOk);
    const sim::CardImage before = reader->card();

    const Bytes wrapped = randomBytes(256);
    EXPECT_EQ(importSessionKey(keyDataBlob(wrapped, 257)).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(importSessionKey(keyDataBlob(wrapped), L"RC4").code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(importSessionKey(keyDataBlob(wrapped), CARD_AES_ALGORITHM, 4).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(importSessionKey(keyDataBlob({})).code, SCARD_E_INVALID_PARAMETER);

    const CARD_KEY_HANDLE server = 0x12345678;
    EXPECT_EQ(processData(server, CSF_IMPORT_KEYPAIR, randomBytes(64), 0).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(processData(1, CSF_IMPORT_KEYPAIR, {}, 0).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(processData(1, L"Import key pair", randomBytes(64), 0).code, SCARD_E_INVALID_PARAMETER);

    // A header of seven bytes with no cryptogram behind it.
    if (!isNet()) {
        const Bytes header = Bytes{kContainer, ROLE_USER, AT_SIGNATURE} + le32(2048);
        EXPECT_EQ(processData(1, CSF_IMPORT_KEYPAIR, header, 0).code, SCARD_E_INVALID_PARAMETER);
    }
    EXPECT_EQ(commandCount(kSessionKeyIns), 0U);
    EXPECT_TRUE(reader->card() == before);
}

// An encrypted key pair that the card refuses leaves no empty key behind in the container.
TEST_P(SessionKeys, RefusedKeyPairLeavesTheContainerEmpty) {
    logInForKeys();
    const CARD_KEY_HANDLE key = sharedKey(*provider).value();
    const Bytes header = Bytes{kContainer, ROLE_USER, AT_SIGNATURE} + le32(2048);
    EXPECT_NE(processData(key, CSF_IMPORT_KEYPAIR, header + randomBytes(1168), 0).code, kOk);
    CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardGetContainerInfo, kContainer, 0, &info), SCARD_E_NO_KEY_CONTAINER);
}

TEST_P(SessionKeys, ServerCallsNeedAServerContext) {
    Bytes input = importKeyPairRecord(0, ROLE_USER, AT_SIGNATURE, 2048, makePrivateBlob(2048, true).privateBlob);
    PCARD_ENCRYPTED_DATA items = reinterpret_cast<PCARD_ENCRYPTED_DATA>(1);
    DWORD count = 7;
    EXPECT_EQ(provider->call(&CARD_DATA::pfnMDEncryptData, 1, CSF_IMPORT_KEYPAIR, input.data(),
                             static_cast<DWORD>(input.size()), kSecureFunctionFlags, &items, &count),
              SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(count, 0U);

    Bytes blob = keyDataBlob(randomBytes(16));
    CARD_KEY_HANDLE key = 0;
    EXPECT_EQ(provider->call(&CARD_DATA::pfnMDImportSessionKey, L"KeyDataBlob", CARD_AES_ALGORITHM, &key, blob.data(),
                             static_cast<DWORD>(blob.size())),
              SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(commandCount(kSessionKeyIns), 0U);
}

class ServerMode : public CardTest {
protected:
    void SetUp() override {
        server = std::make_unique<Provider>();
        ASSERT_EQ(server->acquire(kServerMode), kOk);
    }

    void TearDown() override {
        server.reset();
        CardTest::TearDown();
    }

    Outcome<CARD_KEY_HANDLE> importKey(const wchar_t* algorithm, Bytes blob) {
        CARD_KEY_HANDLE key = 0;
        const Code code = server->call(&CARD_DATA::pfnMDImportSessionKey, L"KeyDataBlob", algorithm, &key, blob.data(),
                                       static_cast<DWORD>(blob.size()));
        return {code, key};
    }

    Outcome<Bytes> encrypt(CARD_KEY_HANDLE key, const wchar_t* function, Bytes input) {
        PCARD_ENCRYPTED_DATA items = nullptr;
        DWORD count = 0;
        const Code code = server->call(&CARD_DATA::pfnMDEncryptData, key, function, input.data(),
                                       static_cast<DWORD>(input.size()), kSecureFunctionFlags, &items, &count);
        if (items == nullptr) return {code, {}};
        Bytes data = server->take(items->pbEncryptedData, items->cbEncryptedData);
        server->take(items, sizeof *items);
        return {code, data};
    }

    static ALG_ID algorithmOf(CARD_KEY_HANDLE key) {
        ALG_ID algorithm = 0;
        DWORD size = sizeof algorithm;
        return CryptGetKeyParam(key, KP_ALGID, reinterpret_cast<BYTE*>(&algorithm), &size, 0) ? algorithm : 0;
    }

    std::unique_ptr<Provider> server;
};

TEST_F(ServerMode, KeysImportUnderTheirCryptoApiAlgorithms) {
    struct Case {
        const wchar_t* algorithm;
        size_t keySize;
        ALG_ID expected;
    };
    for (const Case& c : {Case{CARD_3DES_ALGORITHM, 24, 0x6603}, Case{CARD_3DES_112_ALGORITHM, 16, 0x6609},
                          Case{CARD_AES_ALGORITHM, 16, 0x660E}, Case{CARD_AES_ALGORITHM, 24, 0x660F},
                          Case{CARD_AES_ALGORITHM, 32, 0x6610}}) {
        const CARD_KEY_HANDLE key = importKey(c.algorithm, keyDataBlob(randomBytes(c.keySize))).value();
        EXPECT_GE(key, 0x100U);
        EXPECT_EQ(algorithmOf(key), c.expected) << c.keySize;
    }

    // A shared key named by the server: 3DES, unless an algorithm follows the key.
    CARD_KEY_HANDLE key = 0;
    Bytes aes = keyDataBlob(randomBytes(16)) + le32(0x660E);
    ASSERT_EQ(server->call(&CARD_DATA::pfnCardGetSharedKeyHandle, aes.data(), static_cast<DWORD>(aes.size()), nullptr,
                           nullptr, &key),
              kOk);
    EXPECT_EQ(algorithmOf(key), 0x660EU);
    Bytes tripleDes = keyDataBlob(randomBytes(24));
    ASSERT_EQ(server->call(&CARD_DATA::pfnCardGetSharedKeyHandle, tripleDes.data(),
                           static_cast<DWORD>(tripleDes.size()), nullptr, nullptr, &key),
              kOk);
    EXPECT_EQ(algorithmOf(key), 0x6603U);
}

TEST_F(ServerMode, AuthenticatorsAreEncryptedUnderTheKeyAndItsIv) {
    const Bytes value = randomBytes(16);
    const CARD_KEY_HANDLE key = importKey(CARD_AES_ALGORITHM, keyDataBlob(value)).value();
    const Bytes iv = randomBytes(16);
    Bytes ivCopy = iv;
    ASSERT_EQ(server->call(&CARD_DATA::pfnCardSetKeyProperty, key, CKP_INITIALIZATION_VECTOR, ivCopy.data(), 16, 0),
              kOk);
    Bytes data(4);
    DWORD length = 0;
    ASSERT_EQ(server->call(&CARD_DATA::pfnCardGetKeyProperty, key, CKP_BLOCK_LENGTH, data.data(), 4, &length, 0), kOk);
    EXPECT_EQ(data, le32(16));
    EXPECT_EQ(server->call(&CARD_DATA::pfnCardGetKeyProperty, key, CKP_BLOCK_LENGTH, data.data(), 3, &length, 0),
              ERROR_INSUFFICIENT_BUFFER);

    const Bytes pin = ascii("123456");
    EXPECT_EQ(cbc(false, value, iv, encrypt(key, CSF_AUTHENTICATE, authenticateRecord(ROLE_USER, pin)).value()),
              (Bytes{0, ROLE_USER} + le32(6) + pin));

    const Bytes newPin = ascii("65432100");
    const Bytes change = le32(CARD_CHANGE_AUTHENTICATOR_CURRENT_VERSION) + le32(0) + le32(ROLE_ADMIN) + le32(6) +
                         le32(ROLE_USER) + le32(8) + le32(5) + pin + newPin;
    EXPECT_EQ(cbc(false, value, iv, encrypt(key, CSF_CHANGE_AUTHENTICATOR, change).value()),
              (Bytes{0, ROLE_ADMIN} + le32(6) + Bytes{ROLE_USER} + le32(8) + le32(5) + pin + newPin));
    EXPECT_EQ(server->call(&CARD_DATA::pfnCardDestroyKey, key), kOk);
}

TEST_F(ServerMode, RecordsThatDoNotHoldAreRefused) {
    const CARD_KEY_HANDLE key = importKey(CARD_AES_ALGORITHM, keyDataBlob(randomBytes(16))).value();
    const Bytes rsa = makePrivateBlob(1024, true).privateBlob;
    const Bytes keyPair = importKeyPairRecord(0, ROLE_USER, AT_SIGNATURE, 1024, rsa);
    Bytes overlong = keyPair;
    overlong.resize(overlong.size() - 1);
    Bytes ecTooLarge = le32(0x32534345) + le32(81) + Bytes(3 * 81);
    struct Case {
        const char* what;
        const wchar_t* function;
        Bytes input;
    };
    const Case cases[] = {
        {"blob longer than the input", CSF_IMPORT_KEYPAIR, overlong},
        {"512-bit key", CSF_IMPORT_KEYPAIR,
         importKeyPairRecord(0, ROLE_USER, AT_SIGNATURE, 512, makePrivateBlob(512, true).privateBlob)},
        {"version 6", CSF_IMPORT_KEYPAIR, le32(6) + Bytes(keyPair.begin() + 4, keyPair.end())},
        {"key spec 9", CSF_IMPORT_KEYPAIR, importKeyPairRecord(0, ROLE_USER, 9, 1024, rsa)},
        {"public blob", CSF_IMPORT_KEYPAIR,
         importKeyPairRecord(0, ROLE_USER, AT_SIGNATURE, 1024, Bytes{0x06} + Bytes(rsa.begin() + 1, rsa.end()))},
        {"coordinates above 80 bytes", CSF_IMPORT_KEYPAIR, importKeyPairRecord(0, ROLE_USER, 3, 521, ecTooLarge)},
        {"PIN beyond the input", CSF_AUTHENTICATE, le32(7) + le32(0) + le32(ROLE_USER) + le32(4) + ascii("123")},
        {"target beyond the input", CSF_CHANGE_AUTHENTICATOR,
         le32(7) + le32(0) + le32(1) + le32(4) + le32(1) + le32(9) + le32(0) + ascii("12345678")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encrypt(key, c.function, c.input).code, SCARD_E_INVALID_PARAMETER) << c.what;
    }
}

TEST_F(ServerMode, AFailedAllocationIsOutOfMemoryAndLeaksNothing) {
    const CARD_KEY_HANDLE key = importKey(CARD_AES_ALGORITHM, keyDataBlob(randomBytes(16))).value();
    const Bytes record = authenticateRecord(ROLE_USER, ascii("123456"));
    // The plaintext, the item array and the item's data.
    for (size_t nth = 1; nth <= 3; ++nth) {
        failCspAllocation(nth);
        EXPECT_EQ(encrypt(key, CSF_AUTHENTICATE, record).code, ERROR_OUTOFMEMORY) << nth;
        EXPECT_EQ(cspBlocksInUse(), 0U);
    }
    EXPECT_EQ(encrypt(key, CSF_AUTHENTICATE, record).code, kOk);
}

// The encrypted items are traced as the caller gave them, before any check, and only as secret items.
TEST(SessionKeyTraces, EncryptedItemsAreTracedAsSecrets) {
    if (!runningTraced()) return;
    const auto reader = sim::plugReader(sim::Variant::plus());
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    Bytes data = hex("A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF");
    CARD_ENCRYPTED_DATA item = {.pbEncryptedData = data.data(), .cbEncryptedData = static_cast<DWORD>(data.size())};
    DWORD length = 0;
    const CARD_KEY_HANDLE key = 1;
    EXPECT_EQ(provider.call(&CARD_DATA::pfnCardProcessEncryptedData, key, CSF_AUTHENTICATE, &item, 1, nullptr, 0,
                            &length, kSecureFunctionFlags),
              kOk);
    EXPECT_EQ(provider.call(&CARD_DATA::pfnCardProcessEncryptedData, key, CSF_AUTHENTICATE, nullptr, 1, nullptr, 0,
                            &length, kSecureFunctionFlags),
              SCARD_E_INVALID_PARAMETER);
    ASSERT_EQ(provider.release(), kOk);

    std::vector<Bytes> traced;
    bool nullTraced = false;
    for (const TracedRecord& record : tracedRecords()) {
        if (record.text == "pEncryptedData = <NULL POINTER>") nullTraced = true;
        if (record.text != "Encrypted") continue;
        const TracedItem& value = record.item("pEncryptedData[i].pbEncryptedData");
        EXPECT_TRUE(value.secret());
        traced.push_back(value.value);
    }
    EXPECT_THAT(traced, testing::ElementsAre(data));
    EXPECT_TRUE(nullTraced);
    EXPECT_TRUE(neverTracedInClear(data));
}

}  // namespace
