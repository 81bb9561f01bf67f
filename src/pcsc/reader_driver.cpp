#include "pcsc/reader_driver.h"

#include "TOOL/base/clock.h"
#include "TOOL/base/errors.h"
#include "log/log.h"
#include "windows/module.h"
#include "windows/winscard_api.h"

namespace {

constexpr const char* kModule = "PCSC";
constexpr uint32_t kWinscardNotLoaded = 5;
constexpr size_t kCommandHeaderSize = 4;
constexpr size_t kStatusWordSize = 2;

// Runs one call of the smart-card service on a card handle, under a log record of its name.
template <typename Call>
uint32_t callLogged(const char* name, PcscHandle hCard, Call call) {
    LogScope log(kModule, name, {logPtr("hCard", hCard)});
    const WinscardApi* api = winscard();
    return log.leave(api ? static_cast<uint32_t>(call(*api)) : kWinscardNotLoaded);
}

// A length beyond the room that was offered can only come from a broken service, and must not be believed.
uint32_t checkReceived(LONG rv, DWORD received, MutableBytes room) {
    return static_cast<uint32_t>(rv == SCARD_S_SUCCESS && received > room.size() ? SCARD_E_INSUFFICIENT_BUFFER : rv);
}

uint32_t pcscTransmitRaw(const Slot& slot, ByteView command, MutableBytes answer, DWORD& received) {
    const WinscardApi* api = winscard();
    if (api == nullptr) return static_cast<uint32_t>(SCARD_E_UNEXPECTED);
    if (slot.activeProtocol == kProtocolUndefined || slot.activeProtocol == kProtocolRaw) {
        return CKR_TOKEN_NOT_RECOGNIZED;
    }

    const SCARD_IO_REQUEST* pci = nullptr;
    if (slot.activeProtocol == kProtocolT0) pci = api->t0Pci;
    if (slot.activeProtocol == kProtocolT1) pci = api->t1Pci;
    received = static_cast<DWORD>(answer.size());
    const LONG rv = api->transmit(slot.hCard, pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                  answer.data(), &received);
    return checkReceived(rv, received, answer);
}

uint32_t pcscControlRaw(const Slot& slot, uint32_t code, ByteView request, MutableBytes answer, DWORD& received) {
    const WinscardApi* api = winscard();
    if (api == nullptr) return kWinscardNotLoaded;
    const LONG rv = api->control(slot.hCard, code, request.data(), static_cast<DWORD>(request.size()), answer.data(),
                                 static_cast<DWORD>(answer.size()), &received);
    return checkReceived(rv, received, answer);
}

// The minidriver's frame makes the tokens, one for each context, so the driver has no slots of its own.
VxResult pcscInit(uint32_t& slotCount) {
    LogScope log(kModule, __func__);
    slotCount = 0;
    return log.leave(VXR_OK);
}

VxResult pcscFinal() {
    LogScope log(kModule, __func__);
    return log.leave(VXR_OK);
}

VxResult pcscInitSlot(Slot& slot) {
    LogScope log(kModule, __func__, {logInt("slot->index", slot.index)});
    slot.lastError = VXR_OK;
    slot.readerKind = ReaderKind::Unknown;
    slot.signingReaderSerial.clear();
    slot.activeProtocol = kProtocolT1;
    return log.leave(VXR_OK);
}

VxResult pcscReleaseSlot(Slot& slot) {
    LogScope log(kModule, __func__, {logInt("slot->index", slot.index)});
    slot.lastError = VXR_OK;
    slot.lastUseTime = 0;
    slot.releaseTime = tickMs();
    return log.leave(VXR_OK);
}

VxResult pcscFinalSlot(Slot& slot) {
    LogScope log(kModule, __func__, {logInt("slot->index", slot.index)});
    // A process that has begun to end hands the slot to nobody.
    if (!moduleState.detaching) pcscReleaseSlot(slot);
    slot.hCard = 0;
    slot.hContext = 0;
    slot.lastUseTime = 0;
    slot.lastError = VXR_OK;
    return log.leave(VXR_OK);
}

// The bodies carry PINs, keys and plaintext. Only the header and the status word are logged in the clear.
VxResult pcscAPDU(Slot& slot, ByteView command, MutableBytes answer, size_t& received) {
    const ByteView header = atMost(command, kCommandHeaderSize);
    LogScope log(kModule, __func__,
                 {logInt("slot->index", slot.index), logBytes("header", header),
                  logSecretBytes("in", command.subspan(header.size())), logInt("oSize", answer.size()),
                  logPtr("slot->pcsc.hCard", slot.hCard), logHex("slot->pcsc.activeProtocol", slot.activeProtocol)});

    DWORD size = 0;
    const uint32_t rv = pcscTransmitRaw(slot, command, answer, size);
    slot.lastUseTime = tickMs();
    if (rv != SCARD_S_SUCCESS) {
        slot.lastError = recordScardError(rv);
        return log.fail(slot.lastError, "SCardTransmit", {logHex("rv", rv)});
    }
    received = size;
    const size_t statusSize = std::min(received, kStatusWordSize);
    log.add({logSecretBytes("out", answer.first(received - statusSize)),
             logBytes("status", answer.first(received).last(statusSize))});
    return log.leave(VXR_OK);
}

VxResult pcscReset(Slot& slot) {
    LogScope log(kModule, __func__, {logInt("slot->index", slot.index)});
    pcscEndTransaction(slot.hCard);
    const uint32_t rv = pcscReconnect(slot.hCard);
    pcscBeginTransaction(slot.hCard);
    slot.lastUseTime = tickMs();
    return log.leave(recordScardError(rv));
}

VxResult pcscIoctl(Slot& slot, uint32_t code, ByteView request, MutableBytes answer, size_t& received) {
    LogScope log(kModule, __func__,
                 {logInt("slot->index", slot.index), logHex("code", code), logSecretBytes("in", request),
                  logInt("oSize", answer.size())});

    DWORD size = 0;
    const uint32_t rv = pcscControlRaw(slot, code, request, answer, size);
    slot.lastUseTime = tickMs();
    if (rv != SCARD_S_SUCCESS) {
        return log.fail(recordScardError(rv), "SCardControl", {logHex("rv", rv)});
    }
    received = size;
    log.add({logSecretBytes("out", answer.first(received))});
    return log.leave(VXR_OK);
}

}  // namespace

constinit const ReaderDriver kPcscDriver = {
    .name = "pcsc",
    .init = pcscInit,
    .final = pcscFinal,
    .initSlot = pcscInitSlot,
    .finalSlot = pcscFinalSlot,
    .apdu = pcscAPDU,
    .reset = pcscReset,
    .control = pcscIoctl,
};

uint32_t pcscReconnect(PcscHandle hCard) {
    return callLogged("SCardReconnect", hCard, [hCard](const WinscardApi& api) {
        DWORD protocol = 0;
        return api.reconnect(hCard, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_RESET_CARD,
                             &protocol);
    });
}

uint32_t pcscBeginTransaction(PcscHandle hCard) {
    return callLogged("SCardBeginTransaction", hCard,
                      [hCard](const WinscardApi& api) { return api.beginTransaction(hCard); });
}

uint32_t pcscEndTransaction(PcscHandle hCard) {
    return callLogged("SCardEndTransaction", hCard,
                      [hCard](const WinscardApi& api) { return api.endTransaction(hCard, SCARD_LEAVE_CARD); });
}
