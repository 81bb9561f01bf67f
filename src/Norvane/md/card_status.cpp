#include "Norvane/md/card_status.h"

#include "log/log.h"

namespace {

// What a file-system card serves is fixed by this library, not by its applet.
constexpr uint32_t kFileSystemCardVersion = 7;

}  // namespace

uint32_t nrv_md_getVersion(NrvContext& ctx) {
    const uint32_t version = ctx.facts.isNet ? ctx.facts.version.major : kFileSystemCardVersion;
    logMessage("nrv_md_getVersion", {logInt("*version", version)});
    return version;
}
