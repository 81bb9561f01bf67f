#include "Norvane/net/invoke.h"

#include "Norvane/link/transmit.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrvnet_marshaller";

Apdu invocationCommand(const NrvContext& ctx) {
    return {kClaProprietary, Ins::Envelope, 0x00, 0x00, kLeMax, nrvApduChannelMode(ctx)};
}

VxResult sendChunk(NrvContext& ctx, ByteView request, size_t offset, Apdu& apdu) {
    const ByteView piece = atMost(request.subspan(offset), kNetChunkPieceSize);
    return nrvApduSend(ctx, Sm::Plain, apdu.add(nrvnetChunkHeader(request.size(), offset, piece.size())).add(piece));
}

// `last` gets the answer of the call, which is that of the last chunk.
VxResult sendRequest(NrvContext& ctx, ByteView request, Apdu& last) {
    if (request.size() <= kNetLongestSingleRequest) return nrvApduSend(ctx, Sm::Plain, last.add(request));
    size_t offset = 0;
    for (; request.size() - offset > kNetChunkPieceSize; offset += kNetChunkPieceSize) {
        Apdu chunk = invocationCommand(ctx);
        VX_TRY(sendChunk(ctx, request, offset, chunk));
    }
    return sendChunk(ctx, request, offset, last);
}

void logException(const LogScope& log, ByteView answer, const NetException& raised) {
    log.message("ProcessException", {logBytes("answer->buffer", answer), logInt("protocolOffset", raised.offset)});
    log.message("Invoke failed", {logHex("exceptionName", raised.type), logHex("exceptionNamespace", raised.space),
                                  logString("chst", asText(raised.message))});
}

}  // namespace

VxResult nrvnetInvoke(NrvContext& ctx, NetMethodId method, std::initializer_list<NetArg> args, NetType returnType,
                      NetValue& value, bool* refused) {
    if (refused != nullptr) *refused = false;
    ++ctx.netCalls;
    LogScope log(kModule, __func__, {logHex("methodId", method), logInt("argCount", args.size())});
    Buffer request;
    if (const VxResult built = nrvnetBuildRequest(method, args, request); built != VXR_OK) {
        if (built == VXR_NO_MEMORY) return log.fail(VXR_NO_MEMORY, "Invoke - allocate memory failed");
        return log.leave(built);
    }

    Apdu apdu = invocationCommand(ctx);
    VX_TRY(log, sendRequest(ctx, request.view(), apdu));
    std::optional<NetException> raised;
    const VxResult result = nrvnetUnmarshalReturn(returnType, apdu.answer(), value, raised);
    if (raised && result != VXR_OK) {
        logException(log, apdu.answer(), *raised);
        if (refused != nullptr) *refused = true;
    }
    return log.leave(result);
}

VxResult nrvnetInvoke(NrvContext& ctx, NetMethodId method, std::initializer_list<NetArg> args, bool* refused) {
    NetValue none;
    return nrvnetInvoke(ctx, method, args, NetType::None, none, refused);
}
