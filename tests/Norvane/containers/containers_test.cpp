/*
 * Runs the engine's container code against four simulated card variants, each carrying three keys
 * in two containers. The tests change the card image directly, call the engine, and compare its
 * answer with the image or with the commands the card received. Because the engine keeps file data
 * and marks in caches, a change made behind its back may need the cached copy dropped first.
 * Repairs to the container map are first held in the public cache and reach the card only in a
 * flush after a login.
 */
#include <openssl/sha.h>

#include "Norvane/card/card_figures.h"
#include "Norvane/card/card_props_record.h"
#include "Norvane/card/profile.h"
#include "Norvane/containers/container_map.h"
#include "Norvane/containers/container_name.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/containers/static_keys.h"
#include "Norvane/fs/file_cache.h"
#include "Norvane/link/card_files.h"
#include "support/card_test.h"
#include "support/pin_context.h"

namespace {

// Container 0 holds an RSA exchange key and an ECDSA key, container 1 only an ECDH key.
sim::Variant withKeys(sim::Variant variant) {
    variant.containers = {
        {.index = 0, .spec = sim::KeySpec::RsaExchange, .rsaBits = 2048},
        {.index = 0, .spec = sim::KeySpec::EcdsaP256},
        {.index = 1, .spec = sim::KeySpec::EcdhP384},
    };
    return variant;
}

// Rebuilds the expected container name independently of the engine: the first 16 of SHA-1's 20
// bytes in lowercase hex, with a dash before bytes 4, 6, 8 and 10. That gives groups of 8-4-4-4-12
// digits, 36 characters in all.
std::string guidText(const Bytes& data) {
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), digest.data());
    std::string text;
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        // Two hex digits and the terminator that snprintf writes.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", digest[i]);
        text += digits;
    }
    return text;
}

// Cuts each wide character to one char, which loses nothing for the hex digits and dashes of a
// GUID text.
std::string narrow(std::wstring_view wide) {
    return {wide.begin(), wide.end()};
}

class Containers : public BoundContextTest, public testing::WithParamInterface<const char*> {
protected:
    // Clearing the history last keeps the commands of binding out of the counts that tests make.
    void SetUp() override {
        bind(withKeys(sim::Variant::named(GetParam())));
        reader->clearHistory();
    }

    // Reads the card image directly, so it sends no command and sees no cache. The file must
    // exist, since the result is dereferenced unchecked.
    Bytes storedMap() const { return *reader->card().file("mscp", "cmapfile"); }

    // Works on a copy and puts the whole file back, so the change may also resize the map.
    void editMap(const std::function<void(Bytes&)>& change) {
        reader->edit([&](sim::CardImage& card) {
            Bytes map = *card.file("mscp", "cmapfile");
            change(map);
            card.putFile("mscp", "cmapfile", map);
        });
    }

    bool staticProfile() const { return std::string_view(GetParam()) == "cc"; }
};

INSTANTIATE_TEST_SUITE_P(, Containers, testing::Values("plus", "plus-sm", "cc", "virtual"), cardTestName);

TEST_P(Containers, RecordsTellTheKeysOfEachContainer) {
    ContainersInfo info;
    ASSERT_EQ(nrv_getContainersInfo(*ctx, info), VXR_OK);
    // Byte 4 of the card properties file holds the number of containers the card can have.
    EXPECT_EQ(info.maximum, reader->card().files.at(kFileCardProps).content.at(4));
    ASSERT_GE(info.records.size(), 3U);
    const ContainersInfoRecord& first = info.records[0];
    EXPECT_TRUE(first.is_used);
    EXPECT_EQ(first.exchange.key_spec, KeySpec::RsaExchange);
    EXPECT_EQ(first.exchange.bit_size, 2048);
    EXPECT_EQ(first.signature.key_spec, KeySpec::EcdsaP256);
    EXPECT_EQ(first.signature.bit_size, 256);
    EXPECT_EQ(info.records[1].exchange.key_spec, KeySpec::EcdhP384);
    EXPECT_FALSE(info.records[2].is_used);

    ContainersInfoRecord one;
    ASSERT_EQ(nrv_getContainerInfo(*ctx, 1, one), VXR_OK);
    EXPECT_EQ(one.exchange.bit_size, 384);
    // An index equal to the number of records is the first one past the end.
    EXPECT_EQ(nrv_getContainerInfo(*ctx, static_cast<ContainerIndex>(info.records.size()), one), VXR_BAD_ARGUMENT);
}

TEST_P(Containers, MoreRecordsThanRoomAreRefusedUnlessTheSettingAllowsThem) {
    reader->edit([](sim::CardImage& card) {
        const size_t maximum = card.files.at(kFileCardProps).content.at(4);
        // One record more than the maximum; resize fills the added bytes with zeros, so the
        // surplus record is an unused one.
        card.files.at(kFileContainersInfo).content.resize((maximum + 1) * kContainersInfoRecordSize);
    });
    ContainersInfo info;
    EXPECT_EQ(nrv_getContainersInfo(*ctx, info), CKR_DEVICE_ERROR);
    setSetting("SkipContainersValidation", 1);
    ASSERT_EQ(nrv_getContainersInfo(*ctx, info), VXR_OK);
    // The setting does not let the surplus through: the list is cut to the maximum.
    EXPECT_EQ(info.records.size(), info.maximum);
}

// The check with which most operations begin takes the same setting, for the records and for the map.
TEST_P(Containers, TheProfileCheckToleratesMoreRecordsWithTheSetting) {
    reader->edit([](sim::CardImage& card) {
        const size_t maximum = card.files.at(kFileCardProps).content.at(4);
        card.files.at(kFileContainersInfo).content.resize((maximum + 1) * kContainersInfoRecordSize);
        card.files.at(kFileCmapFile).content.resize((maximum + 1) * kContainerMapRecordSize);
    });
    // The same surplus gives a different error here than nrv_getContainersInfo returns for it.
    EXPECT_EQ(nrv_checkValidFormatInternal(*ctx), CKR_DEVICE_MEMORY);
    setSetting("SkipContainersValidation", 1);
    EXPECT_EQ(nrv_checkValidFormatInternal(*ctx), VXR_OK);
}

TEST_P(Containers, TheMapIsHandedOutAtFullLengthAndCheckedOncePerMarker) {
    const Bytes original = storedMap();
    // Leaves five records. Containers 0 and 1 are the only ones with keys, so what is cut off was
    // all zeros and padding restores the original exactly.
    editMap([](Bytes& map) { map.resize(5 * kContainerMapRecordSize); });
    ContainersMap map;
    ASSERT_EQ(nrv_getContainersMap(*ctx, map), VXR_OK);
    EXPECT_EQ(map.bytes.size(), map.maximum * kContainerMapRecordSize);
    EXPECT_EQ(toBytes(map.bytes.view()), original) << "padded with zeros, and the records were valid";
    Buffer fixed;
    EXPECT_EQ(vxCacheGet(ctx->publicCache, "cmapfileFixedValue", fixed), VXR_OK);
    EXPECT_EQ(storedMap().size(), 5 * kContainerMapRecordSize) << "the card is written only after a login";

    // The new call runs under the same marker, so the earlier check still counts and the map comes
    // from the cache without a single READ BINARY.
    newCall();
    reader->clearHistory();
    ASSERT_EQ(nrv_getContainersMap(*ctx, map), VXR_OK);
    EXPECT_EQ(commandCount(kReadBinary), 0U);
}

// Zeroing the records of containers 0 and 1 while their keys stay on the card makes the engine
// rebuild both from the keys: sizes, the valid flag and a name.
TEST_P(Containers, AContainerMissingFromTheMapIsNamedAfterItsKey) {
    editMap([](Bytes& map) {
        std::fill_n(map.begin(), kContainerMapRecordSize, 0);
        std::fill_n(map.begin() + kContainerMapRecordSize, kContainerMapRecordSize, 0);
    });
    ContainersMap map;
    ASSERT_EQ(nrv_getContainersMap(*ctx, map), VXR_OK);

    const ContainerMapRecord first = map.record(0);
    EXPECT_EQ(first.flags, kContainerValid);
    EXPECT_EQ(first.sigKeySizeBits, 256);
    EXPECT_EQ(first.keyExchangeKeySizeBits, 2048);
    const Bytes point = reader->card().containerKey(0, sim::KeySpec::EcdsaP256)->publicValue();
    // The digest covers the point with its octet string header: tag 04, then length 0x41, which is
    // 65 bytes for an uncompressed P-256 point (1 + 32 + 32).
    EXPECT_EQ(narrow(first.guid.view()), guidText(hex("04 41") + point));

    // A container without a signature key has no key to be named after.
    const ContainerMapRecord second = map.record(1);
    EXPECT_EQ(second.flags, kContainerValid);
    EXPECT_EQ(second.keyExchangeKeySizeBits, 384);
    EXPECT_EQ(second.guid.size(), kGuidTextLength);
    EXPECT_NE(narrow(second.guid.view()),
              guidText(hex("04 61") + reader->card().containerKey(1, sim::KeySpec::EcdhP384)->publicValue()));

    // The index is both input and output: the search goes on after the index passed in. From -1 it
    // finds container 0; from 0 it finds no second match and returns to -1.
    int32_t index = -1;
    nrv_findContainerW(map, first.guid.view(), index);
    EXPECT_EQ(index, 0);
    nrv_findContainerW(map, first.guid.view(), index);
    EXPECT_EQ(index, -1);
}

// On a static profile a key counts only while the key table binds it to its container: a container keeps the keys
// that the table binds, and one without any gets no record.
TEST_P(Containers, ARepairedRecordListsOnlyTheKeysThatTheKeyTableBinds) {
    if (!staticProfile()) GTEST_SKIP() << "the card numbers its keys";
    reader->edit([](sim::CardImage& card) {
        Bytes& table = card.files.at(kFileStaticKeys).content;
        // Each entry takes eight bytes, with the key spec in byte 0 and the container in byte 2.
        // Zeroing the container alone would leave the key at container 0, so the key spec is
        // cleared too.
        for (size_t at = 0; at + 8 <= table.size(); at += 8) {
            const bool exchangeOfFirst = table[at + 2] == 0 && table[at] == valueOf(KeySpec::RsaExchange);
            if (exchangeOfFirst || table[at + 2] == 1) table[at] = table[at + 2] = 0;
        }
    });
    // The table was changed on the card only; a cached copy would still show the old bindings.
    nrv_dropCachedFileData(*ctx, kFileStaticKeys);
    editMap([](Bytes& map) { std::fill_n(map.begin(), 2 * kContainerMapRecordSize, 0); });
    ContainersMap map;
    ASSERT_EQ(nrv_getContainersMap(*ctx, map), VXR_OK);

    const ContainerMapRecord first = map.record(0);
    EXPECT_EQ(first.flags, kContainerValid);
    EXPECT_EQ(first.sigKeySizeBits, 256);
    EXPECT_EQ(first.keyExchangeKeySizeBits, 0) << "the exchange key is bound to no container";
    EXPECT_EQ(map.record(1).flags, 0) << "no key of the container is bound";
}

TEST_P(Containers, TheRepairedMapReachesTheCardAfterALogin) {
    const Bytes original = storedMap();
    editMap([](Bytes& map) { std::fill_n(map.begin(), kContainerMapRecordSize, 0); });
    ContainersMap map;
    ASSERT_EQ(nrv_getContainersMap(*ctx, map), VXR_OK);
    // Without a login the repair exists only in the engine's answer, and the card still has the
    // zeroed record.
    EXPECT_NE(storedMap(), toBytes(map.bytes.view()));

    logInUser();
    ASSERT_EQ(nrv_flushFixedContainersMap(*ctx), VXR_OK);
    EXPECT_EQ(storedMap(), toBytes(map.bytes.view()));
    // The flush removes the pending value but keeps the mark that the map was checked, so the
    // second flush sends no command at all.
    EXPECT_FALSE(vxCacheHas(ctx->publicCache, "cmapfileFixedValue"));
    EXPECT_TRUE(vxCacheHas(ctx->publicCache, "cmapfileChecked"));
    reader->clearHistory();
    EXPECT_EQ(nrv_flushFixedContainersMap(*ctx), VXR_OK);
    EXPECT_EQ(reader->commands().size(), 0U) << "nothing more to write";

    ASSERT_TRUE(map.bytes.assign(original) == VXR_OK);
    ASSERT_EQ(nrvmd_setContainersMap(*ctx, map), VXR_OK);
    EXPECT_EQ(storedMap(), original);
    EXPECT_EQ(sim::inconsistencies(reader->card()), "");
}

// The free-container count of the card's properties stays between none and the maximum, even out of step.
TEST_P(Containers, TheFreeContainerCountStaysWithinTheCard) {
    ASSERT_NO_FATAL_FAILURE(logInAdmin());
    // Stores a count on the card, adds the delta through the engine and returns the new count with
    // the maximum. The delta is a byte, so 0xFF acts as -1: 3 + 0xFF is 0x102, whose low byte is
    // 2.
    const auto countAfter = [this](uint8_t stored, uint8_t delta) {
        reader->edit([stored](sim::CardImage& card) {
            Bytes& content = card.files.at(kFileCardProps).content;
            CardPropertiesRecord record;
            EXPECT_TRUE(decodeCardProps(content, record));
            // Decoding and encoding again changes this one field and keeps the others.
            record.freeContainers = stored;
            const auto encoded = encodeCardProps(record);
            std::ranges::copy(encoded, content.begin());
        });
        nrv_dropCachedFileData(*ctx, kFileCardProps);
        EXPECT_EQ(nrv_addCardPropsCounter(*ctx, delta), VXR_OK);
        CardPropertiesRecord record;
        EXPECT_TRUE(decodeCardProps(reader->card().files.at(kFileCardProps).content, record));
        return std::pair(record.freeContainers, record.maxContainers);
    };
    EXPECT_EQ(countAfter(3, 0xFF).first, 2);
    // Plain byte arithmetic would give 255 here; the count stops at 0 instead, and below it stops
    // at the maximum.
    EXPECT_EQ(countAfter(0, 0xFF).first, 0);
    const auto [free, maximum] = countAfter(0, 1);
    EXPECT_EQ(free, 1);
    EXPECT_EQ(countAfter(maximum, 1).first, maximum);
}

// A map file that does not exist is reported as success with no data, not as an error.
TEST_P(Containers, AMissingMapIsEmpty) {
    reader->edit([](sim::CardImage& card) { card.files.erase(kFileCmapFile); });
    Buffer map;
    ASSERT_EQ(nrvmd_readCmapfile(*ctx, 15, true, map), VXR_OK);
    EXPECT_TRUE(map.empty());
}

TEST_P(Containers, StaticKeysAreCountedByKind) {
    StaticReserved reserved;
    const VxResult result = nrv_getStaticReserved(*ctx, reserved);
    if (!staticProfile()) {
        EXPECT_EQ(result, VXR_NOT_FOUND);
        return;
    }
    ASSERT_EQ(result, VXR_OK);
    StaticKeyTable table;
    ASSERT_EQ(nrv_getStaticKeyInfo(*ctx, table), VXR_OK);
    uint32_t rsa1024 = 0;
    uint32_t rsa2048 = 0;
    for (const StaticKeyRecord& record : table) {
        rsa1024 += record.alg == 0 && record.keySize == 1024;
        // A 2048-bit RSA key with the CC usage is not counted as reserved; the 1024-bit count has
        // no such exception. Each comparison adds 0 or 1.
        rsa2048 += record.alg == 0 && record.keySize == 2048 && record.keyUsage != kStaticKeyUsageCC;
    }
    EXPECT_EQ(reserved.rsa1024, rsa1024);
    EXPECT_EQ(reserved.rsa2048, rsa2048);
    // Keeps the two comparisons above from passing merely because both sides are zero.
    EXPECT_GT(rsa1024 + rsa2048, 0U);

    StaticKeyRecord bound;
    ASSERT_EQ(nrv_getStaticKeyBy(*ctx, {.keySpec = KeySpec::RsaExchange, .container = 0}, bound), VXR_OK);
    EXPECT_EQ(bound.keySize, 2048);
    EXPECT_EQ(nrv_getStaticKeyBy(*ctx, {.container = 9}, bound), VXR_NOT_FOUND);
    // A failed search also clears the record, which still held the key found just before.
    EXPECT_EQ(bound.keyId, 0);
}

}  // namespace
