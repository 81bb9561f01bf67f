#include "service/service_client.h"

#include "service/service_request.h"
#include "windows/process.h"

namespace {

// Serials and markers travel alike.
using CardId = ByteArray<16>;

VxResult writeOptionalId(const SrvRequest& request, const CardId* id) {
    return srvWriteCounted(request, id ? ByteView(*id) : ByteView());
}

VxResult readStatus(const SrvRequest& request) {
    VxResult status = VXR_OK;
    VX_TRY(srvReadU32(request, status));
    return status;
}

VxResult readIdAnswer(const SrvRequest& request, CardId& id) {
    CardId answer{};
    VX_TRY(readStatus(request));
    VX_TRY(srvReadBytes(request, answer));
    id = answer;
    return VXR_OK;
}

bool isComplete(const SingleLogonRecord& record) {
    return !record.oid.empty() && !record.data.empty();
}

}  // namespace

VxResult srvGetCachedSN(std::string_view slotName, uint32_t cardState, CardSerial& serial) {
    SrvRequest request;
    VX_TRY(srvBeginCommand(request, SrvCommand::GetCachedSerial, slotName));
    VX_TRY(srvWriteU32(request, cardState));
    return readIdAnswer(request, serial);
}

VxResult srvSetCachedSN(std::string_view slotName, uint32_t cardState, const CardSerial* serial) {
    SrvRequest request;
    VX_TRY(srvBeginCommand(request, SrvCommand::SetCachedSerial, slotName));
    VX_TRY(writeOptionalId(request, serial));
    return srvWriteU32(request, cardState);
}

VxResult srvGetCachedMarker(std::string_view slotName, CardMarker& marker) {
    SrvRequest request;
    VX_TRY(srvBeginCommand(request, SrvCommand::GetCachedMarker, slotName));
    return readIdAnswer(request, marker);
}

VxResult srvSetCachedMarker(std::string_view slotName, const CardMarker* marker) {
    SrvRequest request;
    VX_TRY(srvBeginCommand(request, SrvCommand::SetCachedMarker, slotName));
    return writeOptionalId(request, marker);
}

VxResult srvGetSingleLogonPin(std::string_view slotName, uint32_t& storedAt, SingleLogonPin& pin) {
    SrvRequest request;
    VX_TRY(srvBeginCommand(request, SrvCommand::GetSingleLogonPin, slotName));
    VX_TRY(readStatus(request));

    uint32_t timeStamp = 0;
    uint32_t size = 0;
    SingleLogonPin answer;
    VX_TRY(srvReadU32(request, timeStamp));
    VX_TRY(srvReadU32(request, size));
    if (!answer.resize(size)) return VXR_NO_SERVICE;
    VX_TRY(srvReadBytes(request, answer));
    storedAt = timeStamp;
    pin = answer;
    return VXR_OK;
}

VxResult srvSetSingleLogonPin(std::string_view slotName, std::string_view user, ByteView pin,
                              std::span<const SingleLogonRecord> records) {
    SrvRequest request;
    VX_TRY(srvBeginCommand(request, SrvCommand::SetSingleLogonPin, slotName));
    VX_TRY(srvWriteString(request, user));
    VX_TRY(srvWriteCounted(request, pin));
    VX_TRY(srvWriteU32(request, static_cast<uint32_t>(std::ranges::count_if(records, isComplete))));
    for (const SingleLogonRecord& record : records) {
        if (!isComplete(record)) continue;
        VX_TRY(srvWriteString(request, record.oid));
        VX_TRY(srvWriteCounted(request, record.data));
    }
    return VXR_OK;
}

VxResult srvBalloonNotify(uint32_t titleId, const CardSerial& serial) {
    if (isLsassProcess() || isLogonUiProcess() || isSvchostProcess() || isWinlogonProcess()) return VXR_NO_SERVICE;
    SrvRequest request;
    VX_TRY(srvBeginCommand(request, SrvCommand::BalloonNotify, "BALLOON_NOTIFY"));
    VX_TRY(srvWriteU32(request, titleId));
    return writeOptionalId(request, serial[0] != 0 ? &serial : nullptr);
}
