// The card's lists of files and of folders.
#include "Norvane/directory_records.h"
#include "fuzz.h"

// Gives the same input to both list decoders in turn, so a refusal by the first doesn't keep the
// second from running.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);

    FileDir files;
    if (decodeFileDir(input, files)) {
        // The lookup's result is dropped; the call is there for what it does with names the input
        // chose.
        for (const FileDirRecord& file : files) (void)nrv_findEF(files, file.dir.view(), file.name.view());
        // What is written back reads as it was written.
        ByteArray<kMaxFileDirSize> out{};
        fuzzExpect(encodeFileDir(files, out));
        FileDir again;
        fuzzExpect(decodeFileDir(out, again) && again.size() == files.size());
        ByteArray<kMaxFileDirSize> outAgain{};
        fuzzExpect(encodeFileDir(again, outAgain) && outAgain == out);
    }

    DirDir dirs;
    if (decodeDirDir(input, dirs)) {
        // Only a hit is required, not this entry's own index, so repeated names pass.
        for (const DirDirRecord& dir : dirs) fuzzExpect(nrv_findDirIndex(dirs, dir.name.view()).has_value());
        ByteArray<kDirDirSize> out{};
        fuzzExpect(encodeDirDir(dirs, out));
        DirDir again;
        ByteArray<kDirDirSize> outAgain{};
        // Both buffers start zeroed and are compared whole, unused tail included.
        fuzzExpect(decodeDirDir(out, again) && encodeDirDir(again, outAgain) && outAgain == out);
    }
    return 0;
}
