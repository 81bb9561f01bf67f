#include "Norvane/shared_state.h"

#include "Norvane/context.h"
#include "TOOL/base/strings.h"
#include "log/log.h"
#include "windows/handle_registry.h"

namespace {

// One for each reader that the process has used. It lives as long as the process.
struct SharedState {
    NrvCardFacts facts;
    SmSession sm;
};

using EntryName = FixedString<sizeof "nrv_" + kMaxPath>;

EntryName entryName(const NrvContext& ctx) {
    EntryName name;
    (void)strPrintf(name, "nrv_%s", ctx.slot.uniqueName.c_str());  // has room for the longest name
    return name;
}

SharedState* findEntry(const NrvContext& ctx) {
    return static_cast<SharedState*>(handleLookup(entryName(ctx), 0));
}

SharedState* findOrAddEntry(const NrvContext& ctx) {
    if (SharedState* entry = findEntry(ctx)) return entry;
    Owned<SharedState> entry = makeOwned<SharedState>();
    if (!entry || handleRegister(entryName(ctx), 0, entry.get()) != VXR_OK) return nullptr;
    return entry.release();
}

void load(NrvContext& ctx) {
    if (std::exchange(ctx.holdsSharedState, true)) return;
    SharedState* entry = findEntry(ctx);
    if (entry == nullptr) return;
    ctx.facts = entry->facts;
    ctx.facts.selecting = false;
    ctx.facts.smOpening = false;
    ctx.sm = std::exchange(entry->sm, {});
}

// Without memory for an entry, the context simply keeps what it has.
void store(NrvContext& ctx) {
    if (!std::exchange(ctx.holdsSharedState, false)) return;
    SharedState* entry = findOrAddEntry(ctx);
    if (entry == nullptr) return;
    entry->facts = ctx.facts;
    entry->sm = std::exchange(ctx.sm, {});
}

}  // namespace

void nrv_md_sync(NrvContext& ctx, SyncDirection direction) {
    LogScope log("nrv_md", __func__, {logInt("direction", direction)});
    direction == SyncDirection::Load ? load(ctx) : store(ctx);
}

void nrv_forgetSharedState(NrvContext& ctx) {
    if (SharedState* entry = findEntry(ctx)) *entry = {};
}
