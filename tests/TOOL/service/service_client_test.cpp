#include "service/service_client.h"

#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "support/accounts.h"
#include "support/attach.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/service.h"
#include "windows/pkcs_thread.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

constexpr CardSerial kSerial = {'0', '1', '2', '3', '4', '5', '6', '7', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
constexpr CardMarker kMarker = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::vector<VxResult> resultsOfEveryRequest() {
    CardSerial id{};
    uint32_t storedAt = 0;
    SingleLogonPin pin;
    return {srvIsLive(),
            srvGetCachedSN("slot", 1, id),
            srvSetCachedSN("slot", 1, &kSerial),
            srvGetCachedMarker("slot", id),
            srvSetCachedMarker("slot", &kMarker),
            srvGetSingleLogonPin("slot", storedAt, pin),
            srvSetSingleLogonPin("slot", "", ascii("1234"), {}),
            srvBalloonNotify(1, kSerial)};
}

class ServiceClient : public AttachedTest {
protected:
    void TearDown() override { EXPECT_EQ(service.malformedRequests(), 0); }

    // From another thread, which the client mutex would keep out had this one not released it.
    static VxResult requestFromAnotherThread() {
        VxResult result = VXR_GENERAL;
        std::thread([&] { result = srvSetCachedMarker("slot", &kMarker); }).join();
        return result;
    }

    TestService service;
};

TEST_F(AttachedTest, EveryRequestFailsWithoutAService) {
    EXPECT_THAT(resultsOfEveryRequest(), testing::Each(VXR_NO_SERVICE));
}

// A service that starts during a card call is seen by the next one.
TEST_F(AttachedTest, ACallThatFoundNoServiceLooksNoMore) {
    std::optional<TestService> service;
    {
        const SrvCallMemo call;
        EXPECT_EQ(srvIsLive(), VXR_NO_SERVICE);
        service.emplace();
        EXPECT_THAT(resultsOfEveryRequest(), testing::Each(VXR_NO_SERVICE));
    }
    const SrvCallMemo nextCall;
    EXPECT_EQ(srvIsLive(), VXR_OK);
    EXPECT_EQ(srvSetCachedMarker("slot", &kMarker), VXR_OK);
}

TEST_F(AttachedTest, AStoppedServiceIsNoticedAndCanStartAgain) {
    {
        TestService service;
        ASSERT_EQ(srvIsLive(), VXR_OK);
        service.stop();
        EXPECT_THAT(resultsOfEveryRequest(), testing::Each(VXR_NO_SERVICE));
    }
    // This would wait for ever had the client kept the live mutex.
    const TestService restarted;
    EXPECT_EQ(srvSetCachedMarker("slot", &kMarker), VXR_OK);
}

TEST_F(ServiceClient, OtherProcessesDoNotSeeTheTestsService) {
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\F7125321-6639-4339-B3EE-D12760A2A83A_VXSRV_LIVE"), nullptr);
    EXPECT_EQ(srvIsLive(), VXR_OK);
}

TEST_F(ServiceClient, KeepsAndForgetsSerialsAndMarkers) {
    CardSerial serial{};
    CardMarker marker{};
    EXPECT_EQ(srvSetCachedSN("slot", 0x10022, &kSerial), VXR_OK);
    EXPECT_EQ(srvSetCachedMarker("slot", &kMarker), VXR_OK);
    EXPECT_EQ(srvGetCachedSN("slot", 0x20022, serial), TestService::kNothingStored);
    EXPECT_EQ(srvGetCachedMarker("other", marker), TestService::kNothingStored);
    EXPECT_EQ(srvGetCachedSN("slot", 0x10022, serial), VXR_OK);
    EXPECT_EQ(srvGetCachedMarker("slot", marker), VXR_OK);

    EXPECT_EQ(srvSetCachedSN("slot", 0x10022, nullptr), VXR_OK);
    EXPECT_EQ(srvSetCachedMarker("slot", nullptr), VXR_OK);
    EXPECT_EQ(srvGetCachedSN("slot", 0x10022, serial), TestService::kNothingStored);
    EXPECT_EQ(srvGetCachedMarker("slot", marker), TestService::kNothingStored);
    EXPECT_EQ(serial, kSerial);
    EXPECT_EQ(marker, kMarker);
}

TEST_F(ServiceClient, SaysWhoIsAsking) {
    srvSetCachedMarker("slot", nullptr);
    srvSetContextName(std::string(300, 'c'));
    srvSetSessionValue(3);
    std::thread([] {
        pkcsGetThreadRec()->contextName = "its own";
        srvSetCachedMarker("slot", nullptr);
    }).join();
    srvSetCachedMarker("slot", nullptr);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].processId, GetCurrentProcessId());
    EXPECT_EQ(requests[0].threadId, GetCurrentThreadId());
    EXPECT_EQ(requests[0].session, 0xFFFFFFFF);
    EXPECT_EQ(requests[0].contextName, "");
    EXPECT_EQ(requests[1].contextName, "its own");
    EXPECT_EQ(requests[2].contextName, std::string(260, 'c'));
    EXPECT_EQ(requests[2].session, 3U);
}

TEST_F(ServiceClient, AsksForBalloons) {
    EXPECT_EQ(srvBalloonNotify(40071, kSerial), VXR_OK);
    EXPECT_EQ(srvBalloonNotify(0xFFFFFFFF, {}), VXR_OK);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].titleId, 40071U);
    EXPECT_EQ(requests[0].value, toBytes(kSerial));
    EXPECT_EQ(requests[1].value, Bytes{});
}

TEST_F(ServiceClient, AsksForNoBalloonInALogonProcess) {
    if (!runningAs("logonui.exe")) return;
    EXPECT_EQ(srvBalloonNotify(40071, kSerial), VXR_NO_SERVICE);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ServiceClient, AnAnswerCutAnywhereFailsAndChangesNoOutput) {
    const Bytes markerAnswer = hex("00000000") + toBytes(kMarker);
    for (size_t size = 0; size <= markerAnswer.size(); ++size) {
        const bool whole = size == markerAnswer.size();
        CardMarker marker = kSerial;
        service.replaceNextAnswer(toBytes(atMost(markerAnswer, size)));
        EXPECT_EQ(srvGetCachedMarker("slot", marker), whole ? VXR_OK : VXR_NO_SERVICE) << size;
        EXPECT_EQ(marker, whole ? kMarker : kSerial) << size;
    }

    const Bytes pinAnswer = hex("00000000 07000000 04000000") + ascii("1234");
    for (size_t size = 0; size <= pinAnswer.size(); ++size) {
        const bool whole = size == pinAnswer.size();
        uint32_t storedAt = 0;
        SingleLogonPin pin;
        service.replaceNextAnswer(toBytes(atMost(pinAnswer, size)));
        EXPECT_EQ(srvGetSingleLogonPin("slot", storedAt, pin), whole ? VXR_OK : VXR_NO_SERVICE) << size;
        EXPECT_EQ(asText(pin), whole ? "1234" : "") << size;
        EXPECT_EQ(storedAt, whole ? 7U : 0U) << size;
    }
    EXPECT_EQ(requestFromAnotherThread(), VXR_OK);
}

TEST_F(ServiceClient, RefusesAPinThatIsTooLong) {
    const std::pair<const char*, VxResult> cases[] = {
        {"05010000", VXR_NO_SERVICE}, {"FFFFFFFF", VXR_NO_SERVICE}, {"04010000", VXR_OK}};
    for (const auto& [length, result] : cases) {
        uint32_t storedAt = 0;
        SingleLogonPin pin;
        service.replaceNextAnswer(hex("00000000 07000000") + hex(length) + Bytes(300, '1'));
        EXPECT_EQ(srvGetSingleLogonPin("slot", storedAt, pin), result) << length;
        EXPECT_EQ(pin.size(), result == VXR_OK ? 260U : 0U) << length;
    }
}

TEST_F(ServiceClient, AWriteIntoAClosedPipeFails) {
    // More than the pipe holds, so that the request cannot be complete before the service hangs up.
    std::array<SingleLogonRecord, 1> records = {{{.oid = "2.5.4.", .data = {}}}};
    ASSERT_EQ(records[0].data.resize(200000), VXR_OK);
    service.hangUpOnNextRequest();
    EXPECT_EQ(srvSetSingleLogonPin("slot", "", ascii("1234"), records), VXR_NO_SERVICE);
    EXPECT_EQ(requestFromAnotherThread(), VXR_OK);
}

TEST_F(ServiceClient, WaitsForItsTurnAndTakesOverFromAClientThatDied) {
    const UniqueHandle clientMutex(OpenMutexA(SYNCHRONIZE, FALSE, TestService::kClientMutex));
    std::thread request;
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(clientMutex.get(), 0), WAIT_OBJECT_0);
        request = std::thread([] { EXPECT_EQ(srvSetCachedMarker("slot", &kMarker), VXR_OK); });
        Sleep(100);
        EXPECT_TRUE(service.requests().empty());
    }).join();
    request.join();
    EXPECT_EQ(requestFromAnotherThread(), VXR_OK);
}

// Wine runs every program at high integrity, and labels no pipe. A pipe without a label counts as medium.
template <DWORD Level>
BOOL WINAPI tokenAtIntegrity(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* room, DWORD size, DWORD* needed) {
    static auto* const real = reinterpret_cast<decltype(&GetTokenInformation)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("advapi32.dll"), "GetTokenInformation")));
    if (kind != TokenIntegrityLevel) return real(token, kind, room, size, needed);
    static SID label = {SID_REVISION, 1, SECURITY_MANDATORY_LABEL_AUTHORITY, {Level}};
    *needed = sizeof(TOKEN_MANDATORY_LABEL);
    if (size < *needed) return FALSE;
    *static_cast<TOKEN_MANDATORY_LABEL*>(room) = {{&label, SE_GROUP_INTEGRITY}};
    return TRUE;
}

// Anybody may serve the pipe before the service does. The service runs as the system; of the rest, only the caller's
// own user gains nothing by serving it.
TEST_F(ServiceClient, SpeaksOnlyToAPipeOfTheSystemOrOfItsOwnUser) {
    const ImportPatch medium("GetTokenInformation", tokenAtIntegrity<SECURITY_MANDATORY_MEDIUM_RID>);
    const std::pair<std::string, VxResult> owners[] = {
        {"S-1-5-21-1004336348-1177238915-682003330-1001", VXR_NO_SERVICE},
        {"S-1-1-0", VXR_NO_SERVICE},
        {ownUser(), VXR_OK},
        {"S-1-5-32-544", VXR_NO_SERVICE},
        {"S-1-5-19", VXR_NO_SERVICE},
        {"S-1-5-20", VXR_NO_SERVICE},
        {"S-1-5-80-1-2-3-4-5", VXR_NO_SERVICE},
        {"S-1-5-81-1-2-3-4-5", VXR_NO_SERVICE},
        {"S-1-5-18", VXR_OK},
    };
    for (const auto& [owner, result] : owners) {
        service.setPipeOwner(owner);
        EXPECT_EQ(srvSetCachedMarker("slot", &kMarker), result) << owner;
    }
    EXPECT_EQ(service.requests().size(), 2U);
}

TEST_F(ServiceClient, AnElevatedCallerTrustsNoPipeThatItsUserMadeBelowItsLevel) {
    const ImportPatch high("GetTokenInformation", tokenAtIntegrity<SECURITY_MANDATORY_HIGH_RID>);
    service.setPipeOwner(ownUser());
    EXPECT_EQ(srvSetCachedMarker("slot", &kMarker), VXR_NO_SERVICE);
    service.setPipeOwner("S-1-5-18");
    EXPECT_EQ(srvSetCachedMarker("slot", &kMarker), VXR_OK);
}

// Every account may wait on the client mutex, and so hold it. A client that has waited long enough goes to the card.
TEST_F(ServiceClient, GivesUpOnATurnThatNeverComes) {
    const UniqueHandle clientMutex(OpenMutexA(SYNCHRONIZE, FALSE, TestService::kClientMutex));
    std::promise<void> held;
    std::promise<void> done;
    std::thread holder([&] {
        EXPECT_EQ(WaitForSingleObject(clientMutex.get(), INFINITE), WAIT_OBJECT_0);
        held.set_value();
        done.get_future().wait();
        ReleaseMutex(clientMutex.get());
    });
    held.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(srvSetCachedMarker("slot", &kMarker), VXR_NO_SERVICE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    done.set_value();
    holder.join();
    EXPECT_EQ(srvSetCachedMarker("slot", &kMarker), VXR_OK);
    EXPECT_EQ(service.requests().size(), 1U);
}

// Anybody may make the mutexes before the service does: a client then has no service, and waits for nothing.
TEST_F(AttachedTest, TakesNoMutexOfAnotherUserForTheService) {
    for (const char* name : {TestService::kLiveMutex, TestService::kClientMutex}) {
        SCOPED_TRACE(name);
        srvFinal();  // forgets the mutexes of the service before
        TestService service;
        const UniqueHandle mutex(OpenMutexA(WRITE_OWNER, FALSE, name));
        PSID other = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-21-1004336348-1177238915-682003330-1001", &other));
        ASSERT_EQ(SetSecurityInfo(mutex.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, other, nullptr, nullptr,
                                  nullptr),
                  ERROR_SUCCESS);
        LocalFree(other);
        EXPECT_EQ(srvSetCachedMarker("slot", &kMarker), VXR_NO_SERVICE);
        EXPECT_TRUE(service.requests().empty());
    }
}

TEST_F(ServiceClient, ThreadsGetTheirOwnAnswers) {
    std::vector<std::thread> threads;
    for (uint8_t thread = 0; thread < 4; ++thread) {
        threads.emplace_back([thread] {
            for (uint8_t round = 0; round < 25; ++round) {
                const CardMarker sent = {thread, round};
                CardMarker received{};
                EXPECT_EQ(srvSetCachedMarker(std::to_string(thread), &sent), VXR_OK);
                EXPECT_EQ(srvGetCachedMarker(std::to_string(thread), received), VXR_OK);
                EXPECT_EQ(received, sent);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

}  // namespace
