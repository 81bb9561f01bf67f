// The simulator as a resource manager: ordinary clients, events, transactions, protocols and injected faults.
#include <windows.h>
#include <winscard.h>

#include <future>

#include "host.h"
#include "support/child_process.h"
#include "support/files.h"

using namespace std::chrono_literals;
using sim::Fault;
using sim::Variant;

namespace {

const std::string kSelect = "00A404000BA000000018800000000662";
const std::string kRightPin = "00210081083234363831333537";
const std::string kWrongPin = "002100810431313131";

std::string runClient(const std::vector<std::string>& commands) {
    return runProcess(hostPath("pcsc_client"), commands).output;
}

std::string temporaryFile(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

LONG probe(const sim::Connection& link) {
    return SCardStatusA(link.handle(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

TEST(PlainClient, SelectsVerifiesReadsIsRefusedAndBlocksThePin) {
    const std::string log = temporaryFile("exchanges.log");
    SetEnvironmentVariableA("QUILLON_SIM_LOG", log.c_str());
    const std::string write = "00D60000014D";
    EXPECT_EQ(runClient({kRightPin, kSelect, "00A4000C020203", "00B0000004", write, kRightPin, write, "00B0000004",
                         kWrongPin, write, kWrongPin, kWrongPin, kWrongPin, kWrongPin, kRightPin}),
              "6D 00;90 00;90 00;6D 73 63 70 90 00;69 82;90 00;90 00;4D 73 63 70 90 00;"
              "63 C4;69 82;63 C3;63 C2;63 C1;63 C0;69 83;");
    SetEnvironmentVariableA("QUILLON_SIM_LOG", nullptr);
    EXPECT_TRUE(readText(log).starts_with(kRightPin + " 6D00\n" + kSelect + " 9000\n"));
}

TEST(PlainClient, FindsTheCardOfTheStateFileWithoutItsLogins) {
    SetEnvironmentVariableA("QUILLON_SIM_STATE", temporaryFile("card").c_str());
    SetEnvironmentVariableA("QUILLON_SIM_CARD", "cc");
    const std::string askSignaturePin = "00210083";
    EXPECT_EQ(runClient({kSelect, askSignaturePin + "10" + std::string(32, '3')}), "90 00;63 C4;");
    SetEnvironmentVariableA("QUILLON_SIM_CARD", nullptr);
    EXPECT_EQ(runClient({askSignaturePin, kSelect, askSignaturePin, "00210085"}), "6D 00;90 00;63 C4;6A 88;");
    SetEnvironmentVariableA("QUILLON_SIM_STATE", nullptr);
}

TEST(PlainClient, SharesTheCardWithALivingProcessAndWaitsForItsTransaction) {
    const std::string file = temporaryFile("card");
    Host host({}, {.stateFile = file});
    ASSERT_EQ(SCardBeginTransaction(host.link.handle()), SCARD_S_SUCCESS);
    SetEnvironmentVariableA("QUILLON_SIM_STATE", file.c_str());
    ChildProcess client(hostPath("pcsc_client"), {"00210081", kWrongPin});
    SetEnvironmentVariableA("QUILLON_SIM_STATE", nullptr);
    Sleep(1000);
    EXPECT_EQ(host.logIn(sim::kUser), 0x9000);
    ASSERT_EQ(SCardEndTransaction(host.link.handle(), SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
    EXPECT_EQ(client.wait().output, "90 00;63 C4;");
    EXPECT_EQ(host.run("00210081"), 0x63C4);
}

TEST(Pcsc, ResetWarnsTheOtherHandlesAndForgetsLogins) {
    Host host;
    const sim::Connection other(*host.reader);
    host.logIn(sim::kUser);
    const Bytes before = host.ask("00A60000", {}, 21).data;
    DWORD protocol = 0;
    ASSERT_EQ(SCardReconnect(other.handle(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_RESET_CARD, &protocol), 0);
    EXPECT_EQ(probe(other), SCARD_S_SUCCESS);
    EXPECT_EQ(probe(host.link), SCARD_W_RESET_CARD);
    host.link.reconnect();
    EXPECT_EQ(host.run("00210081"), 0x6D00);
    host.selectApplet();
    EXPECT_EQ(host.run("00210081"), 0x63C5);
    EXPECT_NE(slice(host.ask("00A60000", {}, 21).data, 0, 4), slice(before, 0, 4));
}

TEST(Pcsc, ReportsRemovalInsertionAndCancellation) {
    Host host;
    const std::string name = host.reader->name();
    SCARD_READERSTATEA state{name.c_str()};
    const auto wait = [&](DWORD timeout) {
        state.dwCurrentState = state.dwEventState;
        return SCardGetStatusChangeA(host.link.context(), timeout, &state, 1);
    };
    ASSERT_EQ(wait(0), SCARD_S_SUCCESS);
    EXPECT_EQ(state.dwEventState & 0xFFFF0030, 0x10000U | SCARD_STATE_PRESENT);
    EXPECT_EQ(wait(1), SCARD_E_TIMEOUT);

    auto waiting = std::async(std::launch::async, wait, INFINITE);
    host.reader->remove();
    EXPECT_EQ(waiting.get(), SCARD_S_SUCCESS);
    EXPECT_EQ(state.dwEventState & 0xFFFF0030, 0x20000U | SCARD_STATE_EMPTY);

    host.reader->insert(sim::personalise(Variant::cc()));
    EXPECT_EQ(wait(0), SCARD_S_SUCCESS);
    EXPECT_EQ(probe(host.link), SCARD_W_REMOVED_CARD);
    host.link.reconnect();
    EXPECT_TRUE(host.link.isT0());
    EXPECT_EQ(Bytes(state.rgbAtr, state.rgbAtr + state.cbAtr), host.link.atr());

    waiting = std::async(std::launch::async, wait, INFINITE);
    while (waiting.wait_for(5ms) != std::future_status::ready) SCardCancel(host.link.context());
    EXPECT_EQ(waiting.get(), SCARD_E_CANCELLED);
}

TEST(Pcsc, NestedTransactionKeepsOtherHandlesWaiting) {
    Host host;
    sim::Connection other(*host.reader);
    const SCARDHANDLE handle = host.link.handle();
    EXPECT_EQ(SCardEndTransaction(handle, SCARD_LEAVE_CARD), SCARD_E_NOT_TRANSACTED);
    SCardBeginTransaction(handle);
    SCardBeginTransaction(handle);
    auto status = std::async(std::launch::async, [&] { return other.send(hex("00210081")).status; });
    SCardEndTransaction(handle, SCARD_LEAVE_CARD);
    EXPECT_EQ(status.wait_for(100ms), std::future_status::timeout);
    host.logIn(sim::kUser);
    SCardEndTransaction(handle, SCARD_LEAVE_CARD);
    EXPECT_EQ(status.get(), 0x9000);
    EXPECT_FALSE(host.reader->inTransaction());
}

TEST(Protocol, T0AsksForTheRightLeAndAnnouncesAnswers) {
    Host host(Variant::cc());
    const Bytes version = hex("DF3007") + ascii("4.4.2.A") + hex("9000");
    EXPECT_EQ(host.link.transmit(hex("00CADF30 00")), hex("6C0A"));
    EXPECT_EQ(host.link.transmit(hex("00CADF30 0A")), version);
    EXPECT_EQ(host.link.transmit(hex("00A40000 02 0203 00")), hex("6700"));
    EXPECT_EQ(host.link.transmit(hex("00A40000 02 0203")), hex("611C"));
    EXPECT_EQ(host.link.transmit(hex("00C00000 06")), hex("621A 81020008 6116"));
    EXPECT_EQ(host.link.transmit(hex("00C00000 16")), hex("820101 83020203 8A0105 8C0443181800 9C0443181800 9000"));
    EXPECT_EQ(host.link.transmit(hex("00C00000 16")), hex("6985"));

    BYTE answer[2];
    DWORD size = sizeof answer;
    EXPECT_EQ(SCardTransmit(host.link.handle(), SCARD_PCI_T1, version.data(), 4, nullptr, answer, &size),
              SCARD_E_PROTO_MISMATCH);
}

TEST(Protocol, RefusesMalformedCommands) {
    const std::pair<const char*, const char*> cases[] = {
        {"00A4", "6700"},
        {"00A4000C 03 0203", "6700"},
        {"00EE0000", "6D00"},
        {"D0390000 00", "6E00"},
        {"80B00000 01", "6E00"},
        {"00A4080C 02 0203", "6A86"},
        {"00CB00FF 03 A00583", "6A80"},
        {"00B00000 01", "6986"},
        {"0CB00000 01 00", "6982"},
        {"10D60000 01 00", "9000"},
        {"00B00000 01", "6986"},
    };
    Host host;
    for (const auto& [command, answer] : cases) EXPECT_EQ(host.link.transmit(hex(command)), hex(answer)) << command;
}

TEST(Faults, StrikeAtTheChosenExchange) {
    Host host;
    host.reader->inject({.kind = Fault::Kind::TransportError, .nth = 2, .ins = 0x21, .afterExecution = true});
    EXPECT_EQ(host.logIn(sim::kUser, ascii("1111")), 0x63C4);
    host.selectFile(sim::ef::kCardId);
    EXPECT_ANY_THROW(host.logIn(sim::kUser, ascii("1111")));
    EXPECT_EQ(host.reader->wire().back().error, uint32_t(SCARD_E_COMM_DATA_LOST));
    EXPECT_EQ(host.run("00210081"), 0x63C3);

    const sim::CardImage before = host.reader->card();
    host.reader->inject({.kind = Fault::Kind::Refusal});
    host.reader->inject({.kind = Fault::Kind::AlteredAnswer, .nth = 2, .alter = [](Bytes& answer) { answer[1] ^= 4; }});
    host.reader->inject({.kind = Fault::Kind::Removal, .nth = 3});
    EXPECT_EQ(host.logIn(sim::kUser), 0x6581);
    EXPECT_EQ(host.run("00210081"), 0x63C7);
    EXPECT_ANY_THROW(host.logIn(sim::kUser));
    EXPECT_EQ(probe(host.link), SCARD_W_REMOVED_CARD);
    EXPECT_EQ(sim::differences(before, host.reader->card()), "");
}
