#include "service/single_logon.h"

#include <gmock/gmock.h>

#include <ctime>

#include "PROPERTY/settings.h"
#include "service/logon_account.h"
#include "support/attach.h"
#include "support/certificates.h"
#include "support/child_process.h"
#include "support/sandbox.h"
#include "support/service.h"

namespace {

constexpr char kGeneralSettings[] = "SOFTWARE\\Quillon\\Authentication\\KVL\\GENERAL";

class SingleLogon : public AttachedTest {
protected:
    static std::string pinOf(std::string_view slot, VxResult expected = VXR_OK) {
        SingleLogonPin pin;
        EXPECT_EQ(vxSingleLogonGetPin(slot, pin), expected);
        return std::string(asText(pin));
    }

    void storePin(uint32_t secondsAgo) {
        TestService::Slot slot;
        slot.pin = ascii("1234");
        slot.pinStoredAt = static_cast<uint32_t>(std::time(nullptr)) - secondsAgo;
        service.setSlot("slot", slot);
    }

    ScopedSetting on{"SingleLogon", 1};
    std::optional<NotElevated> notElevated{std::in_place};
    TestService service;
};

TEST_F(SingleLogon, KeepsAPinUntilItIsCleared) {
    EXPECT_EQ(vxSingleLogonSetPin("slot", ascii("1234")), VXR_OK);
    EXPECT_EQ(vxSingleLogonCheck("slot"), VXR_OK);
    EXPECT_EQ(pinOf("slot"), "1234");
    EXPECT_EQ(vxSingleLogonClearPin("slot"), VXR_OK);
    EXPECT_EQ(vxSingleLogonCheck("slot"), TestService::kNothingStored);
}

TEST_F(SingleLogon, AnExpiredPinIsWithheldAndCleared) {
    storePin(1000000);
    EXPECT_EQ(pinOf("slot"), "1234");
    {
        const ScopedSetting longest("SingleLogonTimeout", 0xFFFFFFFF);
        EXPECT_EQ(pinOf("slot"), "1234");
    }

    const ScopedSetting minute("SingleLogonTimeout", 60);
    storePin(30);
    EXPECT_EQ(pinOf("slot"), "1234");
    storePin(61);
    EXPECT_EQ(pinOf("slot", CKR_FUNCTION_FAILED), "");
    EXPECT_EQ(service.slot("slot").pin, Bytes{});
    storePin(61);
    EXPECT_EQ(vxSingleLogonCheck("slot"), CKR_FUNCTION_FAILED);
    EXPECT_EQ(service.slot("slot").pin, Bytes{});
}

TEST_F(SingleLogon, SwitchedOffItSendsNothing) {
    const ScopedSetting off("SingleLogon", 0);
    EXPECT_EQ(vxSingleLogonSetPin("slot", ascii("1234"), "S-1-5-21-1"), CKR_FUNCTION_FAILED);
    EXPECT_EQ(vxSingleLogonCheck("slot"), CKR_FUNCTION_FAILED);
    pinOf("slot", CKR_FUNCTION_FAILED);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(SingleLogon, AnElevatedCallerOnlyStoresPinsForANamedUser) {
    notElevated.reset();
    EXPECT_EQ(vxSingleLogonSetPin("slot", ascii("0000")), CKR_FUNCTION_FAILED);
    EXPECT_EQ(vxSingleLogonSetPin("slot", ascii("1234"), "S-1-5-21-1"), VXR_OK);
    EXPECT_EQ(vxSingleLogonCheck("slot"), CKR_FUNCTION_FAILED);
    EXPECT_EQ(pinOf("slot", CKR_FUNCTION_FAILED), "");

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].user, "S-1-5-21-1");
}

TEST_F(SingleLogon, OrdinaryProgramsGetNoSimulationPin) {
    service.stop();
    pinOf("Simulation", VXR_NO_SERVICE);
}

TEST_F(SingleLogon, ATestToolGetsTheSimulationPinWhileThereIsNoService) {
    if (!runningAs("kvltest.exe")) return;
    pinOf("Simulation", TestService::kNothingStored);
    service.stop();
    pinOf("slot", VXR_NO_SERVICE);
    EXPECT_EQ(pinOf("Simulation"), "5820394716");
    setRegistryString(HKEY_LOCAL_MACHINE, kGeneralSettings, "SingleLogonSimulationPin", "1111");
    EXPECT_EQ(pinOf("Simulation"), "1111");
}

TEST_F(SingleLogon, SendsTheSubjectAndAlternativeNameWhenAskedTo) {
    const Bytes plain = makeCertificate({.subject = {{"CN", "A"}}});
    const Bytes named = makeCertificate({.subject = {{"CN", "A"}}, .extensions = {{"subjectAltName", "email:a@b"}}});
    SingleLogonRecords records;
    EXPECT_EQ(getCertificateExtForSingleLogon(named, records), VXR_OK);
    EXPECT_TRUE(records.empty());

    setRegistryString(HKEY_LOCAL_MACHINE, kGeneralSettings, "SingleLogonOIDs", "2.5.4.3");
    for (const Bytes& certificate : {plain, named}) {
        ASSERT_EQ(getCertificateExtForSingleLogon(certificate, records), VXR_OK);
        EXPECT_EQ(vxSingleLogonSetPin("slot", ascii("1234"), "user", records), VXR_OK);
    }
    EXPECT_NE(getCertificateExtForSingleLogon(atMost(named, 50), records), VXR_OK);

    const TestService::Record subject = {"2.5.4.", hex("300C 310A 3008 0603550403 0C0141")};
    const TestService::Record altName = {"2.5.29.17", hex("3005 8103") + ascii("a@b")};
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_THAT(requests[0].records, testing::ElementsAre(subject));
    EXPECT_THAT(requests[1].records, testing::ElementsAre(subject, altName));
}

TEST_F(SingleLogon, FindsTheAccountOfAName) {
    UserPrincipalName name = L"Everyone";
    SidText sid;
    EXPECT_EQ(getSidFromUPN(name, sid), VXR_OK);
    EXPECT_EQ(sid.view(), "S-1-1-0");
    EXPECT_EQ(getSidFromUPN(L"nobody@example.test", sid), VxResult{ERROR_NONE_MAPPED});
    EXPECT_EQ(getSidFromUPN({}, sid), VxResult{ERROR_INVALID_PARAMETER});
}

TEST_F(SingleLogon, TakesThePrincipalNameFromACertificate) {
    const PrincipalNames principalNames;
    UserPrincipalName upn;
    EXPECT_NE(getCertificateUPN(hex("3000"), upn), VXR_OK);
    EXPECT_NE(getCertificateUPN(makeCertificate(), upn), VXR_OK);
    EXPECT_NE(getCertificateUPN(makeCertificate({.upn = std::string(260, 'a')}), upn), VXR_OK);
    EXPECT_TRUE(upn.empty());
    EXPECT_EQ(getCertificateUPN(makeCertificate({.upn = "ada@example.test"}), upn), VXR_OK);
    EXPECT_EQ(upn.view(), L"ada@example.test");
}

}  // namespace
