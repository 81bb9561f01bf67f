// The command that writes a file is not built yet, although what writes the card-property list already calls it. Until
// it is, this refuses in its place, so that these tests can link; the library's own takes over as soon as it exists.
#include "Norvane/fs/write.h"

__attribute__((weak)) VxResult nrvmd_WRITE(NrvContext& /*ctx*/, FileId /*id*/, ByteView /*data*/) {
    return VXR_NOT_SUPPORTED;
}
