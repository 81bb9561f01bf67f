// A simulated card that Windows has enrolled through the export: keys made on the card, certificates written to
// "mscp" and the container map that names them. Tests then look at it through the token layer.
#pragma once

#include <gmock/gmock.h>
#include <openssl/sha.h>

#include "PKCS11/token/object.h"
#include "support/certificates.h"
#include "support/engine_test.h"

inline constexpr DWORD kExchange = AT_KEYEXCHANGE;
inline constexpr DWORD kSignature = AT_SIGNATURE;
inline constexpr size_t kMapRecord = 86;

inline Bytes sha1(const Bytes& data) {
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), digest.data());
    return digest;
}

// The container name that a key's digest gives: the first 16 bytes of its SHA-1, in the form of a GUID.
inline std::string guidOf(const Bytes& key) {
    const Bytes digest = sha1(key);
    const std::string digits = toHex(Bytes(digest.begin(), digest.begin() + 16));
    std::string plain;
    for (const char c : digits) {
        if (c != ' ') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return plain.substr(0, 8) + "-" + plain.substr(8, 4) + "-" + plain.substr(12, 4) + "-" + plain.substr(16, 4) + "-" +
           plain.substr(20, 12);
}

inline bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::ranges::find(names, name) != names.end();
}

inline Bytes wide(const std::string& text) {
    Bytes bytes;
    for (const char c : text) bytes.insert(bytes.end(), {static_cast<uint8_t>(c), 0});
    return bytes;
}

class EnrolledCard : public EachCard<EngineTest> {
protected:
    void SetUp() override {
        bind(variant());
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
        if (reader->card().chip.hasStaticProfile()) ASSERT_EQ(provider->login(sim::kSignatureRole), kOk);
    }

    // A key made on the card, and the record of its container in the map, as Windows writes it. Gives the modulus, or
    // the point 04 || X || Y.
    Bytes enrol(BYTE index, DWORD keySpec, const std::string& name, DWORD bits = 2048,
                uint8_t flags = CONTAINER_MAP_VALID_CONTAINER) {
        EXPECT_EQ(provider->generateKey(index, keySpec, bits), kOk);
        Bytes map = provider->readFile("mscp", "cmapfile").value();
        if (map.size() < (index + 1U) * kMapRecord) map.resize((index + 1U) * kMapRecord);
        Bytes record = wide(name);
        record.resize(kMapRecord);
        record[80] = flags;
        const bool signs = keySpec == kSignature || (keySpec >= AT_ECDSA_P256 && keySpec <= AT_ECDSA_P521);
        const size_t sizeAt = signs ? 82 : 84;
        record[sizeAt] = static_cast<uint8_t>(bits);
        record[sizeAt + 1] = static_cast<uint8_t>(bits >> 8);
        const Bytes old(map.begin() + index * kMapRecord, map.begin() + (index + 1) * kMapRecord);
        for (const size_t at : {82U, 84U}) {
            if (at != sizeAt) std::copy(old.begin() + at, old.begin() + at + 2, record.begin() + at);
        }
        std::copy(record.begin(), record.end(), map.begin() + index * kMapRecord);
        EXPECT_EQ(provider->writeFile("mscp", "cmapfile", map), kOk);
        const sim::CardImage card = reader->card();
        const sim::Key* key = card.containerKey(index, static_cast<sim::KeySpec>(keySpec));
        return key != nullptr ? key->publicValue() : Bytes{};
    }

    // After the card was changed behind the driver's back.
    void forgetCard() {
        (void)inFrame([](Token& token) {
            vxCacheFree(token.publicCache);
            vxCacheFree(token.privateCache);
            return VXR_OK;
        });
    }

    void storeCertificate(const std::string& name, const Bytes& certificate) {
        ASSERT_EQ(provider->createFile("mscp", name, 0, EveryoneReadUserWriteAc), kOk);
        ASSERT_EQ(provider->writeFile("mscp", name, compressed(certificate)), kOk);
    }

    // The token layer's objects that the template finds, by the card model's handles.
    std::vector<PkcsObject*> find(AttrEntries entries) {
        std::vector<PkcsObject*> found;
        EXPECT_EQ(inFrame([&](Token& token) {
                      PkcsTemplate tmpl;
                      VX_TRY(tmplAdd(tmpl, entries));
                      Vector<uint32_t> handles;
                      VX_TRY(obFind(token, tmpl, handles));
                      for (const uint32_t handle : handles) found.push_back(obFindByHandle(token, handle));
                      return VXR_OK;
                  }),
                  VXR_OK);
        return found;
    }

    std::vector<uint32_t> engineHandles(const std::vector<PkcsObject*>& objects) {
        std::vector<uint32_t> handles;
        for (const PkcsObject* object : objects) handles.push_back(valueOf(object->engineHandle));
        return handles;
    }

    // One attribute of an object, read in a card call of its own.
    Bytes read(PkcsObject* object, AttrType type) {
        Bytes value;
        EXPECT_EQ(inFrame([&](Token&) {
                      PkcsTemplate tmpl;
                      VX_TRY(tmplAddQueries(tmpl, {type}));
                      VX_TRY(obGetAttributes(object, tmpl));
                      value = toBytes(tmpl[0].value.view());
                      return VXR_OK;
                  }),
                  VXR_OK)
            << std::hex << type;
        return value;
    }

    uint32_t number(PkcsObject* object, AttrType type) {
        uint32_t value = 0;
        EXPECT_EQ(inFrame([&](Token&) {
                      value = obGetAttrULong(object, type);
                      return VXR_OK;
                  }),
                  VXR_OK);
        return value;
    }
};
