/*
 * Feeds hand-written card answers and security attributes to the file information code and
 * compares the results with fixed values. An answer is decoded into a FileInfo, which is then
 * packed into FileInfoBytes and unpacked again. The later tests pick single conditions out of a
 * SecAttr and ask on that basis whether a file may be read freely or deleted. No card takes part:
 * the inputs are literals and a default NrvContext.
 */
#include "Norvane/file_info.h"

#include <gtest/gtest.h>

#include "Norvane/context.h"
#include "Norvane/fs/access.h"
#include "support/bytes.h"

namespace {

// The template 62 has length 0x1A = 26: 4 bytes for tag 81, 3 for 82, 4 for 83, 3 for 8A and 6
// each for 8C and 9C. A field added here has to raise that length byte too. Numbers come high byte
// first, so 04 ED is a size of 1261.
constexpr const char* kSelectAnswer =
    "62 1A 81 02 04 ED 82 01 01 83 02 01 01 8A 01 07 8C 04 43 FF 18 00 9C 04 43 FF 12 00";

TEST(Fcp, GivesTheFileInformation) {
    FileInfo info;
    ASSERT_EQ(decodeFcp(hex(kSelectAnswer), info), FcpResult::Ok);
    EXPECT_EQ(info.type, kTransparentFile);
    EXPECT_EQ(info.id, 0x0101);
    EXPECT_EQ(info.size, 0x04ED);
    EXPECT_EQ(info.status, 7);
    EXPECT_EQ(toHex(info.secAttr), "43 FF 18 00 00 00 00 00");
    EXPECT_EQ(toHex(info.secAttr_CTL), "43 FF 12 00 00 00 00 00");

    // info still holds the first answer, so the checks below also show that nothing of an earlier
    // decode survives. The template ends after 0x0B = 11 bytes, and the 90 00 behind it does no
    // harm.
    ASSERT_EQ(decodeFcp(hex("62 0B 81 02 00 10 83 02 00 05 82 01 01 90 00"), info), FcpResult::Ok);
    EXPECT_EQ(info.status, kFileOperational) << "without tag 8A";
    EXPECT_EQ(toHex(info.secAttr), "00 00 00 00 00 00 00 00");
}

TEST(Fcp, RefusesWhatItCannotTrust) {
    // The first answer also carries the unknown tag 85 but yields InvalidData, so the length is
    // checked before the tags.
    const std::pair<const char*, FcpResult> cases[] = {
        {"62 03 85 01 00", FcpResult::InvalidData},                          // too short to be an answer
        {"62 06 81 02 00 10 85 00", FcpResult::InvalidTag},                  // a tag that no file has
        {"62 08 81 02 00 10 83 04 00 01", FcpResult::InvalidData},           // a value that runs past the template
        {"62 0C 81 02 00 10 83 02 00 01 99", FcpResult::InvalidData},        // a template longer than the answer
        {"62 06 81 01 10 83 01 01", FcpResult::InvalidData},                 // numbers too short for their fields
        {"62 0B 8C 09 7F 01 02 03 04 05 06 07 08", FcpResult::InvalidData},  // an attribute of nine bytes
    };
    for (const auto& [answer, expected] : cases) {
        FileInfo info;
        // Some of the answers hold a valid size of 0x10 in front of the bad part. The 77 must
        // survive them, because a failed decode leaves its output as it was.
        info.size = 77;
        EXPECT_EQ(decodeFcp(hex(answer), info), expected) << answer;
        EXPECT_EQ(info.size, 77) << answer;
    }
}

TEST(FileInfoBytes, KeepEveryFieldInItsPlace) {
    FileInfo info;
    ASSERT_EQ(decodeFcp(hex(kSelectAnswer), info), FcpResult::Ok);
    const FileInfoBytes bytes = encodeFileInfo(info);
    // The size is packed low byte first, 0x04ED as ED 04, unlike in the card's answer. Both
    // attributes take their full eight bytes, zeros included.
    EXPECT_EQ(toHex(bytes), "01 01 01 ED 04 07 43 FF 18 00 00 00 00 00 43 FF 12 00 00 00 00 00 00 00 00");
    const FileInfo decoded = decodeFileInfo(bytes);
    EXPECT_EQ(encodeFileInfo(decoded), bytes);
    EXPECT_TRUE(decodeFileInfo({}).isMissing());
    EXPECT_FALSE(decoded.isMissing());
}

TEST(SecurityConditions, FollowTheAccessModeBits) {
    // 0x43 sets the bits 0x40, 0x02 and 0x01, and the conditions follow from the highest bit down:
    // 0x18, 0x12, 0x00. A mode whose bit is not set gives kConditionNever together with VXR_OK, so
    // a caller has to look at the condition and not only at the result.
    const SecAttr attribute = {0x43, 0x18, 0x12, 0x00};
    const std::pair<uint8_t, uint8_t> cases[] = {{kAccessDelete, 0x18},
                                                 {kAccessUpdate, 0x12},
                                                 {kAccessRead, 0x00},
                                                 {0x04, kConditionNever},
                                                 {0, kConditionNever}};
    for (const auto& [mode, expected] : cases) {
        uint8_t condition = 0;
        EXPECT_EQ(nrv_secAttrGetSC(attribute, mode, condition), VXR_OK);
        EXPECT_EQ(condition, expected) << int{mode};
    }
    uint8_t condition = 0;
    EXPECT_EQ(nrv_secAttrGetSC(attribute, 0x03, condition), VXR_BAD_ARGUMENT);

    // Without an update condition the read condition moves up, and bits that the engine does not know take theirs.
    const SecAttr readOnly = {0x45, 0x18, 0x77, 0x0A};
    EXPECT_EQ(nrv_secAttrGetSC(readOnly, kAccessUpdate, condition), VXR_OK);
    EXPECT_EQ(condition, kConditionNever);
    // 0x45 sets 0x40, 0x04 and 0x01. Read gets 0x77, the byte right behind the delete condition
    // 0x18, while the length counts the mask and three conditions: 1 + 3 = 4.
    EXPECT_EQ(nrv_secAttrGetSC(readOnly, kAccessRead, condition), VXR_OK);
    EXPECT_EQ(condition, 0x77);
    EXPECT_EQ(nrv_secAttrLength(readOnly), 4U);
}

TEST(SecurityConditions, DecideWhoMayReadAndDelete) {
    // Reading is free under 0x00 and 0x0A but not under 0x18 or 0x12; deleting is allowed under
    // 0x18 and 0x12 but not under 0xFF. A missing bit denies: 0x42 has no read condition and 0x03
    // no delete condition.
    const struct {
        SecAttr attribute;
        bool readFree;
        bool deleteAllowed;
    } cases[] = {
        {{0x43, 0x18, 0x18, 0x00}, true, true},   {{0x43, 0x18, 0x18, 0x0A}, true, true},
        {{0x43, 0xFF, 0x12, 0x18}, false, false}, {{0x43, 0x12, 0x12, 0x12}, false, true},
        {{0x42, 0x18, 0x18}, false, true},        {{0x03, 0x18, 0x00}, true, false},
    };
    NrvContext ctx;
    for (const auto& entry : cases) {
        FileInfo file;
        file.secAttr = entry.attribute;
        EXPECT_EQ(nrv_isReadFree(ctx, file), entry.readFree) << toHex(entry.attribute);
        EXPECT_EQ(nrv_isDeleteAllowed(ctx, file), entry.deleteAllowed) << toHex(entry.attribute);
    }

    FileInfo contactless;
    contactless.secAttr = {0x43, 0x18, 0x18, 0x00};
    // secAttr alone would permit both reading and deleting. Once the reader is contactless this
    // attribute decides instead, and its 0x18 for reading and 0xFF for deleting turn both answers
    // round.
    contactless.secAttr_CTL = {0x43, 0xFF, 0x18, 0x18};
    ctx.facts.ctlReader = true;
    EXPECT_FALSE(nrv_isReadFree(ctx, contactless));
    EXPECT_FALSE(nrv_isDeleteAllowed(ctx, contactless));
}

TEST(AccessConditions, MapTheCardsBytes) {
    // The three bytes count as a whole: {6, 6, 4} is a known kind, while {6, 6, 6} differs only in
    // its last byte and is Unknown.
    const std::pair<NetAccessBytes, FileAccessKind> net[] = {
        {{6, 6, 4}, FileAccessKind::EveryoneReadUserWrite},
        {{6, 6, 0}, FileAccessKind::UserReadWrite},
        {{6, 4, 4}, FileAccessKind::EveryoneReadAdminWrite},
        {{6, 0, 0}, FileAccessKind::AdminReadWrite},
        {{2, 3, 0}, FileAccessKind::UserWriteExecute},
        {{6, 6, 6}, FileAccessKind::Unknown},
        {{4, 6, 6}, FileAccessKind::Unknown},
    };
    for (const auto& [bytes, kind] : net) EXPECT_EQ(nrv_mdAccessFromAcBytes(bytes), kind) << toHex(bytes);

    for (uint8_t access = 0; access < 10; ++access) {
        const bool known = access == 1 || access == 2 || access == 3 || access == 5 || access == 6;
        // An enum class can hold a number that has no enumerator, so the cast is valid for the
        // whole range; 0, 4 and 7 to 9 must come out as Unknown.
        const FileDirRecord record{.access = static_cast<FileAccessKind>(access)};
        EXPECT_EQ(nrv_mdAccessFromFileRec(record), known ? record.access : FileAccessKind::Unknown) << int{access};
    }
}

}  // namespace
