/*
 * Checks the conversions between PIN records in memory and three card layouts: a file of seven
 * 13-byte PIN info entries, a file of seven 14-byte policy entries, and the applet's tagged object
 * with its 20-byte policy block. It works on byte strings alone, without a reader or card. Memory
 * and card express some values differently, such as a limit that is not set, so several tests
 * decode, change a field and encode again to cover both directions.
 */
#include "Norvane/pin_records.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace {

// A policy file entry as the card stores it, with 255 for what is not set.
Bytes policyEntry(std::initializer_list<uint8_t> fields) {
    return Bytes(fields);
}

TEST(PinInfoFile, ReadsSevenEntriesAndWritesThemBack) {
    Bytes file;
    for (uint8_t role = 1; role <= 7; ++role) {
        // Five single bytes and two four-byte numbers make 13 bytes. The permissions byte joins
        // the role's own bit with the administrator's bit 2: role 3 gives 1 << 2 | 2 = 6.
        file =
            file + Bytes{1, 0, role, static_cast<uint8_t>(1 << (role - 1) | 2), 0} + hex("00000000") + hex("00000002");
    }
    // Entry 1 starts at byte 13, and its second byte is the PIN type.
    file[13 + 1] = 2;                  // the administrator's PIN is a challenge-response
    file = file + hex("00 00 00 00");  // a longer file is read up to its seven entries

    AllPinInfo all;
    ASSERT_TRUE(decodePinInfoFile(file, all));
    EXPECT_EQ(all[1].type, PinType::ChallengeResponse);
    EXPECT_EQ(all[6].purpose, 7);
    EXPECT_EQ(all[2].permissions, NrvRole::Role3 | NrvRole::Admin);
    EXPECT_EQ(all[0].flags, PinFlags::NoRegularPinOnPad);
    EXPECT_EQ(all[0].uvm, Uvm::Pin);
    // Seven entries of 13 bytes are 91, so the four bytes added above are not written back.
    EXPECT_EQ(toBytes(encodePinInfoFile(all)), Bytes(file.begin(), file.begin() + 91));

    // One byte short of seven entries is refused.
    EXPECT_FALSE(decodePinInfoFile(Bytes(file.begin(), file.begin() + 90), all));
}

TEST(PinInfoFile, CachePolicyIsLittleEndian) {
    Bytes file(91);
    // Byte 4 is the cache policy's type and its number starts at byte 5, low byte first: 0x2C +
    // 0x01 * 256 = 44 + 256 = 300.
    file[4] = 1;
    file[5] = 0x2C;
    file[6] = 0x01;
    AllPinInfo all;
    ASSERT_TRUE(decodePinInfoFile(file, all));
    EXPECT_EQ(all[0].cachePolicyType, 1);
    EXPECT_EQ(all[0].cachePolicyInfo, 300U);
}

TEST(PinPolicyFile, NotSetIsZeroInMemoryAnd255OnTheCard) {
    Bytes file;
    for (int index = 0; index < 7; ++index) {
        // maxTry minLen maxLen charset oneOf mandatory c1 c2 adjacentAllowed maxSeq maxAdj history unblock sso
        file = file + policyEntry({5, 4, 16, 1, 0, 0, 255, 255, 1, 255, 3, 2, 1, 0});
    }
    // 3 * 14 + 8 is the adjacentAllowed byte of the fourth entry. Its maxAdj byte still says 3,
    // but decoding has to give 1.
    file[3 * 14 + 8] = 0;  // role 4 allows no adjacent characters
    AllPinPolicies all;
    ASSERT_TRUE(decodePinPolicyFile(file, all));

    EXPECT_EQ(all[0].complexity1, 0);
    EXPECT_EQ(all[0].maxSequence, 0);
    EXPECT_EQ(all[0].maxAdjacent, 3);
    EXPECT_EQ(all[3].maxAdjacent, 1);  // at most one of a kind in a row
    // The second entry holds the same bytes as the others, yet decoding leaves the administrator's
    // policy at its defaults.
    EXPECT_EQ(all[1], PinPolicy{});    // the administrator has none

    all[0].complexity1 = 0;
    all[0].complexity2 = 7;
    all[1].maxTry = 9;  // never written
    const auto written = encodePinPolicyFile(all);
    // The zeros of complexity1 and maxSequence go out as FF, while the zeros of the other fields
    // stay 00.
    EXPECT_EQ(toHex(std::span(written).subspan(0, 14)), "05 04 10 01 00 00 FF 07 01 FF 03 02 01 00");
    EXPECT_EQ(toHex(std::span(written).subspan(14, 14)), toHex(Bytes(14)));

    // Only exactly 7 * 14 = 98 bytes are accepted, unlike the PIN info file, which may be longer.
    EXPECT_FALSE(decodePinPolicyFile(Bytes(97), all));
    EXPECT_FALSE(decodePinPolicyFile(Bytes(99), all));
}

// In this block 55 is a flag that is set and AA one that is not: byte 4 is oneOfEachCharset, byte
// 8 isAdjacentAllowed and byte 16 the must-change flag.
const Bytes kCardPolicy = hex("05 04 10 0F 55 01 FF 03 55 02 55 FF 04 AA 01 02 55 04 12 34");

TEST(PinInfoData, ReadsTheAppletsObject) {
    const Bytes answer = hex("83 01 81 8C 04 20 10 11 40 9C 02 00 00 DF21 04 05 00 00 07 DF28 01 0A DF2F 01 0B") +
                         hex("DF3C 01 05 DF3F 14") + kCardPolicy + hex("DF41 01 0C");
    PinInfoData data;
    ASSERT_EQ(decodePinInfoData(answer, data), VXR_OK);
    // The answer holds nine data objects, and 0x1FF has one bit for each.
    EXPECT_EQ(data.fieldsPresent, static_cast<PinDataField>(0x1FF));
    EXPECT_EQ(data.role, NrvRole::User);
    EXPECT_EQ(toHex(data.security), "20 10 11 40");
    EXPECT_EQ(toHex(data.contactlessSecurity), "00 00 00 00");
    EXPECT_EQ(data.triesLeft, 5);
    EXPECT_EQ(data.df41, 0x0C);

    const PinPolicy& policy = data.policy;
    EXPECT_EQ(policy.maxTry, 5);
    EXPECT_EQ(policy.oneOfEachCharset, 1);
    EXPECT_EQ(policy.complexity1, 0);
    EXPECT_EQ(policy.complexity2, 3);
    EXPECT_EQ(policy.isAdjacentAllowed, 1);
    EXPECT_EQ(policy.maxSequence, 0);
    EXPECT_EQ(policy.maxAdjacent, 4);
    EXPECT_EQ(policy.historyNb, 2);
    EXPECT_EQ(policy.isUnblock, 1);
    EXPECT_EQ(policy.isSSO, 0);
    EXPECT_TRUE(data.mustChange());

    // Bytes 10 and 13 are always written as 'U', the flags as 'U' or AA.
    EXPECT_EQ(toHex(encodeCardPolicy(data)), "05 04 10 0F 55 01 FF 03 55 02 55 FF 04 55 01 02 55 04 12 34");
    data.setMustChange(false);
    data.policy.oneOfEachCharset = 0;
    EXPECT_EQ(toHex(encodeCardPolicy(data)), "05 04 10 0F AA 01 FF 03 55 02 55 FF 04 55 01 02 AA 04 12 34");
}

TEST(PinInfoData, AdjacencyNotAllowedAllowsOneOfAKind) {
    Bytes policy = kCardPolicy;
    policy[8] = 0xAA;
    // The block allows nine of a kind, but the cleared flag in byte 8 overrides it and the limit
    // becomes 1.
    policy[12] = 0x09;
    PinInfoData data;
    ASSERT_EQ(decodePinInfoData(hex("83 01 82 DF3F 14") + policy, data), VXR_OK);
    EXPECT_EQ(data.role, NrvRole::Admin);
    EXPECT_EQ(data.policy.isAdjacentAllowed, 0);
    EXPECT_EQ(data.policy.maxAdjacent, 1);
}

TEST(PinInfoData, RefusesWhatDoesNotFit) {
    const std::pair<const char*, VxResult> cases[] = {
        {"8C 01 00", VXR_NOT_FOUND},                              // no PIN named
        {"83 01 81 8C 05 00 00 00 00 00", CKR_BUFFER_TOO_SMALL},  // longer than its field
        {"83 02 81 01", CKR_BUFFER_TOO_SMALL},
        {"83 01 81 DF3C 02 05 05", CKR_BUFFER_TOO_SMALL},
        {"83 01 81 DF3F 15 "
         "00000000000000000000 00000000000000000000 00",
         CKR_BUFFER_TOO_SMALL},
        {"83 01 11 DF3C 01 03", VXR_OK},  // the card's global PIN is the user's
    };
    for (const auto& [answer, expected] : cases) {
        PinInfoData data;
        // A marker set before decoding: if a refused answer were written to the record field by
        // field, it could be lost.
        data.df41 = 0x77;
        EXPECT_EQ(decodePinInfoData(hex(answer), data), expected) << answer;
        if (expected != VXR_OK) EXPECT_EQ(data.df41, 0x77) << "a refused answer changed the record";
    }
}

TEST(PinInfoData, AShortPolicyReadsAsZeros) {
    PinInfoData data;
    // Only the first four policy bytes are given: maxTry 3, minLen 4, maxLen 8 and the charset.
    // The rest count as zero, and zero is not 55, so adjacency is not allowed, which makes
    // maxAdjacent 1, and no change of PIN is demanded.
    ASSERT_EQ(decodePinInfoData(hex("83 01 83 DF3F 04 03 04 08 01"), data), VXR_OK);
    EXPECT_EQ(data.role, NrvRole::Role3);
    EXPECT_EQ(data.policy.maxLen, 8);
    EXPECT_EQ(data.policy.maxAdjacent, 1);
    EXPECT_FALSE(data.mustChange());
}

}  // namespace
