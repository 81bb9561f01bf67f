#include "Norvane/card/card_figures.h"

#include <algorithm>

#include "Norvane/card/card_props.h"
#include "Norvane/link/chip.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

// The short report saturates below this.
constexpr uint32_t kShortReportLimit = 32767;

uint32_t newFreeSpace(NrvContext& ctx, uint32_t freeSpace, int64_t used) {
    uint32_t reported = 0;
    if (ctx.facts.isEepromMemTrusty && nrv_getAvailableEepromMem(ctx, reported, EepromFigure::Long) == VXR_OK) {
        return reported;
    }
    if (nrv_getAvailableEepromMem(ctx, reported, EepromFigure::Short) == VXR_OK && reported < kShortReportLimit) {
        return reported;
    }
    const int64_t left = static_cast<int64_t>(freeSpace) - used;
    return static_cast<uint32_t>(std::clamp<int64_t>(left, 0, UINT32_MAX));
}

}  // namespace

VxResult nrv_updateFreeSpace(NrvContext& ctx, int64_t used) {
    LogScope log(kModule, __func__, {logInt("delta", used)});
    log.message("Update free space");
    CardPropertiesRecord props;
    VX_TRY(log, nrv_readStoredCardProps(ctx, props));
    props.freeSpace = newFreeSpace(ctx, props.freeSpace, used);
    return log.leave(nrv_writeCardProps(ctx, props));
}

VxResult nrv_addCardPropsCounter(NrvContext& ctx, uint8_t delta) {
    LogScope log(kModule, __func__, {logInt("delta", delta)});
    CardPropertiesRecord props;
    VX_TRY(log, nrv_readStoredCardProps(ctx, props));
    // The delta is signed, as 0xFF takes a container. A count that is out of step with the card stays within what the
    // card can hold, instead of wrapping round to 255 free containers or past the maximum.
    const int counted = int{props.freeContainers} + static_cast<int8_t>(delta);
    const int most = props.maxContainers != 0 ? int{props.maxContainers} : int{UINT8_MAX};
    props.freeContainers = static_cast<uint8_t>(std::clamp(counted, 0, most));
    return log.leave(nrv_writeCardProps(ctx, props));
}
