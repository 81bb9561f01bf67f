/*
 * Replaces ReportEventA with a function that notes each event, and checks what LogEvent hands to
 * it and returns. The fixture's patch is in place before a test sets the registry switch and
 * attaches, since initEventLogger reads the switch and LogEvent then follows it. The last test
 * checks by itself how a record is turned into hex digits.
 */
#include "windows/event_log.h"

#include "support/attach.h"
#include "support/bytes.h"
#include "support/child_process.h"
#include "support/patch.h"
#include "support/sandbox.h"
#include "windows/folders.h"

namespace {

using Strings = std::vector<std::string>;
using Event = std::tuple<WORD, WORD, DWORD, Strings>;  // type, category, message and strings

std::vector<Event> events;
BOOL logAcceptsEvents = TRUE;

BOOL WINAPI noteEvent(HANDLE, WORD type, WORD category, DWORD id, PSID, WORD count, DWORD, const char** strings,
                      void*) {
    // The strings are copied, because the pointers need not outlive the call.
    events.emplace_back(type, category, id, Strings(strings, strings + count));
    return logAcceptsEvents;
}

// The switch is read at the attach: each test runs in a new process.
class EventLog : public testing::Test {
protected:
    ImportPatch patch{"ReportEventA", noteEvent};
};

TEST_F(EventLog, WritesTheSerialTheResultAndTheRecord) {
    if (!inNewProcess()) return;
    setRegistryDword(HKEY_LOCAL_MACHINE, kGeneralKey, "EnableLogEvents", 1);
    attachDriver();
    const Bytes fullSerial = ascii("0123456789ABCDEF");
    // The serial ends at its first space, which gives "02a1". The record's second byte is the
    // length of what follows, here 2, so "0AFF" is written and 77 is left out.
    EXPECT_EQ(
        LogEvent(EventCategory::User, EventId::CertificateWrite, ascii("02a1 9          "), 0, hex("02 02 0A FF 77")),
        0U);
    EXPECT_EQ(LogEvent(EventCategory::Administrator, EventId::AdministratorLogin, fullSerial, CKR_PIN_LOCKED), 0U);
    // A cancelled login returns 0 but writes nothing, so just two events are expected.
    EXPECT_EQ(LogEvent(EventCategory::User, EventId::Login, fullSerial, CKR_FUNCTION_CANCELED), 0U);
    const std::vector<Event> expected = {{EVENTLOG_SUCCESS, 1, 0x40000106, {"02a1", "00000000", "0AFF"}},
                                         {EVENTLOG_ERROR_TYPE, 2, 0x40000109, {"0123456789ABCDEF", "000000a4", ""}}};
    EXPECT_EQ(events, expected);

    // When Windows refuses the event, the caller gets an error code in place of 0.
    logAcceptsEvents = FALSE;
    EXPECT_EQ(LogEvent(EventCategory::User, EventId::Login, {}, 0), 0x80004005);
}

TEST_F(EventLog, TheUserDecidesOnlyWithoutAMachineKey) {
    if (!inNewProcess()) return;
    setRegistryDword(HKEY_CURRENT_USER, kGeneralKey, "EnableLogEvents", 1);
    attachDriver();
    LogEvent(EventCategory::User, EventId::Login, {}, 0);
    // The machine's key exists, as its deletion below shows, so the user's switch is not followed.
    EXPECT_TRUE(events.empty());

    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kGeneralKey), ERROR_SUCCESS);
    // The switch is not read again by itself, so the logger is started anew after the key is gone.
    initEventLogger();
    LogEvent(EventCategory::User, EventId::Login, {}, 0);
    EXPECT_EQ(events.size(), 1U);
}

TEST(HexOfRecord, StaysInsideItsField) {
    EXPECT_EQ(hexOfRecord(hex("02")).view(), "");
    EXPECT_EQ(hexOfRecord(hex("02 FF 01 AB")).view(), "01AB");
    EXPECT_EQ(hexOfRecord(Bytes(400, 0xFF)).view(), std::string(510, 'F'));
}

}  // namespace
