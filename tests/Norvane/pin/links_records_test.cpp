/*
 * Checks the stored table of PIN links without a card: its byte layout, the searches through its
 * eight records, and the rule for changing a link's derivations. The tests build their values in
 * memory and pass them to plain functions, so they share no state. A record's position matters
 * throughout, because the encoder places records by it and the searches answer with it. Records
 * that a test leaves alone keep their defaults, which count as free.
 */
#include <gtest/gtest.h>

#include "Norvane/pin/pin_link_records.h"
#include "support/bytes.h"

namespace {

// Both derivations are Copy, since the tests that use this helper tell records apart by state,
// roles and position.
PinLink record(NrvRole source, NrvRole target, PinLinkState state) {
    return {.sourceDerivation = PinLinkDerivation::Copy,
            .targetDerivation = PinLinkDerivation::Copy,
            .state = state,
            .sourceRole = source,
            .targetRole = target};
}

TEST(PinLinkFile, KeepsEveryFieldInItsPlace) {
    PinLinkConfig config;
    // Record 2 is filled rather than record 0, so that a wrong header or record size would shift
    // the bytes compared below.
    config.links[2] = {.sourceDerivation = PinLinkDerivation::SaltedPbkdf2,
                       .targetDerivation = PinLinkDerivation::Sha256Base64,
                       .state = PinLinkState::Linking,
                       .sourceRole = NrvRole::Admin,
                       .targetRole = NrvRole::Role4,
                       .iterations = 0x1234};
    config.links[2].salt.fill(0xA5);
    const auto file = encodePinLinkConfig(config);
    // Two header bytes and eight records of 43 bytes: 2 + 8 * 43 = 346.
    ASSERT_EQ(file.size(), 346U);
    // Record 2 takes bytes 88 to 130. Its first 11 bytes end with the iterations, low byte first,
    // so that 0x1234 is stored as 34 12. The 32 bytes of salt fill the rest: 11 + 32 = 43.
    const Bytes third(file.begin() + 2 + 2 * 43, file.begin() + 2 + 3 * 43);
    EXPECT_EQ(third, hex("03 05 03 02 08 00 00 00 00 34 12") + Bytes(32, 0xA5));
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 2), hex("01 01"));

    PinLinkConfig decoded;
    ASSERT_EQ(decodePinLinkConfig(file, decoded), PinLinkFileFault::None);
    EXPECT_EQ(decoded.links, config.links);
}

TEST(PinLinkFile, RefusesWhatItCannotRead) {
    const auto good = encodePinLinkConfig({});
    // The length must be exactly 346, so 345 and 347 bytes are both refused. The first byte is
    // then judged as the version and the second as the schema. Lower values pass: 01 00 and a file
    // of zeros both decode without a fault.
    const struct {
        Bytes file;
        PinLinkFileFault fault;
    } cases[] = {
        {Bytes(good.begin(), good.end() - 1), PinLinkFileFault::Size},
        {Bytes(good.begin(), good.end()) + Bytes{0}, PinLinkFileFault::Size},
        {hex("02 01") + Bytes(344), PinLinkFileFault::Version},
        {hex("01 02") + Bytes(344), PinLinkFileFault::Schema},
        {hex("01 00") + Bytes(344), PinLinkFileFault::None},
        {Bytes(346), PinLinkFileFault::None},  // as the card makes it
    };
    for (const auto& c : cases) {
        PinLinkConfig config;
        // The target already holds a link, so that a decoder that wrote part of the file before
        // refusing it would be noticed.
        config.links[0] = record(NrvRole::Role3, NrvRole::User, PinLinkState::Current);
        const PinLinkConfig before = config;
        EXPECT_EQ(decodePinLinkConfig(c.file, config), c.fault) << toHex(c.file).substr(0, 8);
        if (c.fault != PinLinkFileFault::None) EXPECT_EQ(config.links, before.links);
    }
}

TEST(PinLinkFile, FindsTheLastCurrentRecordAndTheOldOneBesideIt) {
    PinLinkConfig config;
    config.links[1] = record(NrvRole::Role3, NrvRole::User, PinLinkState::Current);
    config.links[3] = record(NrvRole::Role3, NrvRole::User, PinLinkState::Old);
    config.links[4] = record(NrvRole::Admin, NrvRole::Role4, PinLinkState::Current);
    config.links[6] = record(NrvRole::Role3, NrvRole::User, PinLinkState::Current);
    // Records 1 and 6 are both current for the user, and the later one wins. Record 3 is reported
    // beside it as the old one, and record 4 is passed over because its target is Role4.
    const PinLinkMatch current = nrv_pinLinkEnumTarget(config, NrvRole::User, PinLinkState::Current);
    EXPECT_EQ(current.index, 6U);
    EXPECT_EQ(current.old, 3U);
    // With Any the first match is the answer, not the last.
    EXPECT_EQ(nrv_pinLinkEnumTarget(config, NrvRole::User, PinLinkState::Any).index, 1U);
    // The last argument is the record to continue after: from 1 the search goes on to 3 and does
    // not return 1 again.
    EXPECT_EQ(nrv_pinLinkEnumTarget(config, NrvRole::User, PinLinkState::Any, 1).index, 3U);
    EXPECT_EQ(nrv_pinLinkEnumTarget(config, NrvRole::All, PinLinkState::Current, 4).index, 6U);
    // A free slot for a new link is found with the target None.
    EXPECT_EQ(nrv_pinLinkEnumTarget(config, NrvRole::None, PinLinkState::Free).index, 0U);
    EXPECT_FALSE(nrv_pinLinkEnumTarget(config, NrvRole::Role4, PinLinkState::Old).index);

    // With all eight records taken there is no free slot, and the index stays empty. It has to be
    // tested before it is used as a position.
    for (PinLink& link : config.links) link = record(NrvRole::Role3, NrvRole::User, PinLinkState::Old);
    EXPECT_FALSE(nrv_pinLinkEnumTarget(config, NrvRole::None, PinLinkState::Free).index);
}

TEST(PinLinkFile, InvalidRecordsAreThoseThatRepairHandles) {
    PinLinkConfig config;
    config.links[0] = record(NrvRole::Admin, NrvRole::Role4, PinLinkState::Current);
    config.links[2] = record(NrvRole::Admin, NrvRole::Role4, PinLinkState::NewPukGiven);
    config.links[5] = record(NrvRole::Role3, NrvRole::User, PinLinkState::Linking);
    config.links[7] = record(NrvRole::Role3, NrvRole::User, PinLinkState::OldPukGiven);
    // Record 0 is current and therefore left out. The indexes come in ascending order, and just
    // the first count entries are meaningful.
    const InvalidLinks any = nrv_pinLinkGetInvalidRecs(config, NrvRole::All);
    EXPECT_EQ(std::vector<size_t>(any.indexes.begin(), any.indexes.begin() + any.count),
              (std::vector<size_t>{2, 5, 7}));
    // A role narrows the answer to the links that start from it: Role3 is the source of 5 and 7,
    // Admin of 2.
    const InvalidLinks signature = nrv_pinLinkGetInvalidRecs(config, NrvRole::Role3);
    EXPECT_EQ(signature.count, 2U);
    EXPECT_EQ(signature.indexes[0], 5U);
    EXPECT_EQ(nrv_pinLinkGetInvalidRecs(config, NrvRole::Admin).count, 1U);
}

TEST(PinLinkFile, ALinkMayChangeItsDerivationsOnlyWhereBothSidesAgree) {
    using enum PinLinkDerivation;
    const auto pair = [](PinLinkDerivation source, PinLinkDerivation target) {
        return PinLink{.sourceDerivation = source, .targetDerivation = target};
    };
    // Default and the pair FixedPbkdf2 with Sha256Base64 may replace each other between Admin and
    // Role4. Copy and FixedPbkdf2 may also be exchanged on the administrator's side, whether it is
    // source or target. A salted source may not become a fixed one, nor may the user's Copy become
    // Sha256Base64.
    const struct {
        NrvRole source;
        NrvRole target;
        PinLink current;
        PinLink next;
        bool compatible;
    } cases[] = {
        {NrvRole::Admin, NrvRole::Role4, pair(Default, Default), pair(FixedPbkdf2, Sha256Base64), true},
        {NrvRole::Admin, NrvRole::Role4, pair(FixedPbkdf2, Sha256Base64), pair(Default, Default), true},
        {NrvRole::Admin, NrvRole::Role4, pair(FixedPbkdf2, Sha256Base64), pair(FixedPbkdf2, Sha256Base64), true},
        {NrvRole::Admin, NrvRole::Role4, pair(SaltedPbkdf2, Sha256Base64), pair(FixedPbkdf2, Sha256Base64), false},
        {NrvRole::Admin, NrvRole::Role4, pair(Copy, Sha256Base64), pair(FixedPbkdf2, Sha256Base64), true},
        {NrvRole::Role3, NrvRole::User, pair(Copy, Copy), pair(Copy, Sha256Base64), false},
        {NrvRole::User, NrvRole::Admin, pair(Copy, FixedPbkdf2), pair(Copy, Copy), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nrv_pinLinkDerivationsCompatible(c.source, c.target, c.current, c.next), c.compatible)
            << int(c.current.sourceDerivation) << int(c.current.targetDerivation) << " to "
            << int(c.next.sourceDerivation) << int(c.next.targetDerivation);
    }
}

}  // namespace
