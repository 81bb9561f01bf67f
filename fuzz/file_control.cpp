// The file control data of a SELECT answer, and the file information kept for it.
#include <algorithm>

#include "Norvane/file_info.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);
    FileInfo info;
    if (decodeFcp(input, info) == FcpResult::Ok) {
        // Asks for the condition of each single access bit, 0x01 to 0x80, in both attribute sets;
        // the answers are free, so they are dropped.
        for (int bit = 0; bit < 8; ++bit) {
            uint8_t condition = 0;
            (void)nrv_secAttrGetSC(info.secAttr, static_cast<uint8_t>(1U << bit), condition);
            (void)nrv_secAttrGetSC(info.secAttr_CTL, static_cast<uint8_t>(1U << bit), condition);
        }
        (void)nrv_secAttrLength(info.secAttr);
        const FileInfoBytes stored = encodeFileInfo(info);
        // Compares stored forms, not structures: decoding and encoding again must give the same
        // bytes.
        fuzzExpect(encodeFileInfo(decodeFileInfo(stored)) == stored);
    }
    // Also takes the raw input as a stored record, whether or not it decoded above. The size check
    // keeps `copy_n` within the input.
    if (size >= FileInfoBytes{}.size()) {
        FileInfoBytes stored{};
        std::copy_n(data, stored.size(), stored.begin());
        (void)decodeFileInfo(stored);
    }
    return 0;
}
