#include "windows/shared_file.h"

#include <winternl.h>

#include "TOOL/base/text_encoding.h"
#include "windows/folders.h"
#include "windows/free_access.h"

// A path is walked one name at a time, each opened relative to the handle of the folder before it. A folder that has
// been checked can then no longer be exchanged for a link.
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::wstring_view kSeparators = L"\\/";

struct EntryRequest {
    ACCESS_MASK access = FILE_TRAVERSE;
    ULONG share = kShareAll;
    ULONG disposition = FILE_OPEN;
    ULONG kind = FILE_DIRECTORY_FILE;  // or FILE_NON_DIRECTORY_FILE; 0 for either
    ULONG attributes = FILE_ATTRIBUTE_NORMAL;
    PSECURITY_DESCRIPTOR security = nullptr;
};

UniqueHandle failWith(DWORD error) {
    SetLastError(error);
    return {};
}

// Opens the entry itself, even when it is a link.
// `created`, when given, tells whether the opening made the entry.
UniqueHandle openEntry(HANDLE folder, std::wstring_view name, const EntryRequest& request, bool* created = nullptr) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    decltype(&NtCreateFile) createFile = nullptr;
    decltype(&RtlNtStatusToDosError) errorOf = nullptr;
    if (!resolveExport(ntdll, "NtCreateFile", createFile) || !resolveExport(ntdll, "RtlNtStatusToDosError", errorOf)) {
        return {};
    }
    if (name.empty() || name == L"." || name == L"..") return failWith(ERROR_INVALID_NAME);

    const auto size = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    UNICODE_STRING text{.Length = size, .MaximumLength = size, .Buffer = const_cast<wchar_t*>(name.data())};
    OBJECT_ATTRIBUTES object{.Length = sizeof object,
                             .RootDirectory = folder,
                             .ObjectName = &text,
                             .Attributes = OBJ_CASE_INSENSITIVE,
                             .SecurityDescriptor = request.security};
    IO_STATUS_BLOCK outcome{};
    HANDLE entry = nullptr;
    const NTSTATUS status =
        createFile(&entry, request.access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &object, &outcome, nullptr,
                   request.attributes, request.share, request.disposition,
                   request.kind | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
        const DWORD error = errorOf(status);
        return failWith(error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error);
    }
    if (created != nullptr) *created = outcome.Information == FILE_CREATED;
    SetLastError(outcome.Information == FILE_CREATED ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return UniqueHandle(entry);
}

// A folder's attributes tell all; only a file needs its count of names as well.
UniqueHandle refuseLink(UniqueHandle entry) {
    if (!entry) return {};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof tag)) return {};
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return failWith(ERROR_ACCESS_DENIED);
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return entry;
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(entry.get(), FileStandardInfo, &standard, sizeof standard)) return {};
    return standard.NumberOfLinks > 1 ? failWith(ERROR_ACCESS_DENIED) : std::move(entry);
}

// Where the walk begins: after the temporary folder, or else after the path's own folder.
size_t startOfWalk(std::wstring_view path) {
    PathString temp;
    WidePathString wideTemp;
    if (getTempDir(temp) && ansiToUtf16(temp, wideTemp)) {
        const size_t length = wideTemp.size();
        if (path.find_first_of(kSeparators, length) == length &&
            _wcsnicmp(path.data(), wideTemp.c_str(), length) == 0) {
            return length + 1;
        }
    }
    return path.find_last_of(kSeparators) + 1;
}

UniqueHandle openLastEntry(std::string_view path, const EntryRequest& request) {
    WidePathString wide;
    if (!ansiToUtf16(path, wide)) return failWith(ERROR_BAD_PATHNAME);
    const size_t start = startOfWalk(wide);
    WidePathString root = wide;
    root.truncate(start);
    UniqueHandle folder =
        refuseLink(fileHandle(CreateFileW(root.c_str(), FILE_TRAVERSE, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    std::wstring_view rest = wide.view().substr(start);
    while (folder) {
        const size_t end = rest.find_first_of(kSeparators);
        if (end == std::wstring_view::npos) return openEntry(folder.get(), rest, request);
        if (end != 0) folder = refuseLink(openEntry(folder.get(), rest.substr(0, end), {}));
        rest.remove_prefix(end + 1);
    }
    return {};
}

// One name in a folder that a walk has opened: no separator may lead the name below it, past the checks of a walk.
UniqueHandle openNameIn(HANDLE folder, std::string_view name, const EntryRequest& request, bool* created = nullptr) {
    WidePathString wide;
    if (!ansiToUtf16(name, wide)) return failWith(ERROR_BAD_PATHNAME);
    if (wide.view().find_first_of(kSeparators) != std::wstring_view::npos) return failWith(ERROR_INVALID_NAME);
    return openEntry(folder, wide.view(), request, created);
}

constexpr ULONG dispositionOf(SharedOpen open) {
    if (open == SharedOpen::New) return FILE_CREATE;
    return open == SharedOpen::OrCreate ? FILE_OPEN_IF : FILE_OPEN;
}

constexpr EntryRequest fileRequest(const SharedFileOptions& options) {
    return {.access = options.access,
            .share = options.share,
            .disposition = dispositionOf(options.open),
            .kind = FILE_NON_DIRECTORY_FILE,
            .attributes = options.attributes,
            .security = options.security};
}

constexpr EntryRequest kDeletion = {.access = DELETE, .kind = 0};

bool markForDeletion(const UniqueHandle& entry) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return entry && SetFileInformationByHandle(entry.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

UniqueHandle openSharedFile(std::string_view path, const SharedFileOptions& options) {
    return refuseLink(openLastEntry(path, fileRequest(options)));
}

UniqueHandle openSharedFolder(std::string_view path) {
    return refuseLink(openLastEntry(path, {}));
}

UniqueHandle openSharedFileIn(HANDLE folder, std::string_view name, const SharedFileOptions& options, bool* created) {
    return refuseLink(openNameIn(folder, name, fileRequest(options), created));
}

bool createSharedFolder(std::string_view path) {
    const SecurityAttributes freeAccess = makeFreeAccessSd();
    const EntryRequest request{.disposition = FILE_OPEN_IF, .security = freeAccess.descriptor()};
    return static_cast<bool>(refuseLink(openLastEntry(path, request)));
}

bool deleteSharedFile(std::string_view path) {
    return markForDeletion(openLastEntry(path, kDeletion));
}

bool deleteSharedFileIn(HANDLE folder, std::string_view name) {
    return markForDeletion(openNameIn(folder, name, kDeletion));
}
