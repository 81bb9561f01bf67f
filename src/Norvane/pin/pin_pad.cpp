#include "Norvane/pin/pin_pad.h"

#include "TOOL/apdu/reader_features.h"

namespace {

bool readConfig(NrvContext& ctx, ReaderConfig& cfg) {
    return getReaderConfigOnly(ctx, cfg) == VXR_OK;
}

}  // namespace

bool nrv_ppadCanVerify(NrvContext& ctx) {
    ReaderConfig cfg;
    return readConfig(ctx, cfg) && cfg.verifyPIN_CMD != 0;
}

bool nrv_ppadCanModify(NrvContext& ctx) {
    ReaderConfig cfg;
    return readConfig(ctx, cfg) && cfg.verifyPIN_CMD != 0 && cfg.modifyPIN_CMD != 0;
}
