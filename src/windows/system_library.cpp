/*
 * Joins a folder and a file name into a full path before LoadLibraryW sees it; loadSystemLibrary
 * supplies the system directory as the folder.
 */
#include "windows/system_library.h"

#include "windows/path.h"

WidePathString systemDirectory() {
    WidePathString folder;
    const UINT length = GetSystemDirectoryW(folder.room().data(), folder.room().size());
    // A full buffer is a failure too: when the path does not fit, the call returns the size it
    // needs, terminator included.
    if (length == 0 || length >= folder.room().size()) return L"C:\\Windows\\System32";
    return folder;
}

UniqueLibrary loadLibraryFrom(WidePathString folder, const wchar_t* fileName) {
    if (!isFullPath(folder) || !appendPath(folder, fileName)) {
        SetLastError(ERROR_BAD_PATHNAME);
        return {};
    }
    return UniqueLibrary(LoadLibraryW(folder.c_str()));
}

UniqueLibrary loadSystemLibrary(const wchar_t* fileName) {
    return loadLibraryFrom(systemDirectory(), fileName);
}
