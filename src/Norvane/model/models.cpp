// The two card models. They differ in few operations, so each is the common table with its own filled in.
#include "Norvane/model/md_ops.h"
#include "Norvane/model/model_ops.h"

namespace {

constexpr NrvMdOps kCommonMdOps = {
    // The card as a whole.

    // Properties.

    // Files.

    // Containers.

    // PINs.

    // Keys.

    // Session keys.
};

constexpr NrvModelOps kCommonOps = {
    // Life cycle.

    // Identity.

    // The marker.

    // Logging in and out.

    // Changing and unblocking PINs.

    // Objects.

    // Keys.
};

constexpr NrvModelDescriptor kFileSystemDescriptor = {.kind = TokenKind::FileSystem};
constexpr NrvModelDescriptor kNetDescriptor = {.kind = TokenKind::Net};

constexpr NrvMdOps kFileSystemMdOps = [] {
    NrvMdOps ops = kCommonMdOps;
    ops.sync = nrv_md_sync;
    return ops;
}();

}  // namespace

constexpr NrvModelOps kFileSystemModel = [] {
    NrvModelOps ops = kCommonOps;
    ops.descriptor = &kFileSystemDescriptor;
    ops.md = &kFileSystemMdOps;
    return ops;
}();

constexpr NrvModelOps kNetModel = [] {
    NrvModelOps ops = kCommonOps;
    ops.descriptor = &kNetDescriptor;
    ops.md = &kCommonMdOps;
    return ops;
}();
