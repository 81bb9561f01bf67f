/*
 * Opens, creates and deletes files through a walk along their path, and checks that links and
 * names leading elsewhere are refused. The tests tell the outcomes apart by the last error, which
 * also carries news after a success: whether the file was already there. Files named by a full
 * path and files named within an opened folder go through the same checks. Links on the path are
 * simulated by a patched query that reports a chosen name as a reparse point.
 */
#include "windows/shared_file.h"

#include "TOOL/base/file.h"
#include "TOOL/base/owner.h"
#include "support/attach.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/patch.h"
#include "support/sandbox.h"
#include "windows/folders.h"

namespace {

namespace fs = std::filesystem;

// Wine can make no junction or symbolic link, so whatever bears this name is reported as one.
const ImportPatch* informationPatch;
std::wstring linkName;

// The original answers first, and its failure is passed on. The handle's own path then tells
// whether it is the chosen name, so a link can be placed at any step of the walk by setting
// linkName alone. informationPatch must be set before the patch is first called.
BOOL WINAPI informationWithLink(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information, DWORD size) {
    if (!informationPatch->original<decltype(GetFileInformationByHandleEx)>()(file, kind, information, size)) {
        return FALSE;
    }
    wchar_t path[MAX_PATH] = {};
    GetFinalPathNameByHandleW(file, path, MAX_PATH, 0);
    if (kind == FileAttributeTagInfo && fs::path(path).filename() == linkName) {
        static_cast<FILE_ATTRIBUTE_TAG_INFO*>(information)->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return TRUE;
}

// The walk along a path starts at the temporary folder, which a process takes once, at the attach. The tests run in
// new processes, where that is this test's folder.
class SharedFile : public AttachedTest {
protected:
    SharedFile() { fs::create_directories(file.parent_path()); }

    // A handle must come with error 0 or ERROR_ALREADY_EXISTS, and no handle with any other code.
    // The returned code is read before the handle is closed on leaving.
    DWORD errorOfOpen(SharedOpen open) const {
        const UniqueHandle handle = openSharedFile(file.string(), {.open = open});
        EXPECT_EQ(static_cast<bool>(handle), GetLastError() == 0 || GetLastError() == ERROR_ALREADY_EXISTS);
        return GetLastError();
    }

    const fs::path file = sandboxFolder() / "outer" / "inner" / "file";
};

TEST_F(SharedFile, OpensCreatesAndDeletes) {
    if (!inNewProcess()) return;
    EXPECT_EQ(errorOfOpen(SharedOpen::Existing), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(errorOfOpen(SharedOpen::OrCreate), DWORD{ERROR_SUCCESS});
    EXPECT_TRUE(fileWrite(openSharedFile(file.string(), {}).get(), ascii("kept")));
    EXPECT_EQ(errorOfOpen(SharedOpen::OrCreate), DWORD{ERROR_ALREADY_EXISTS});
    EXPECT_EQ(errorOfOpen(SharedOpen::New), DWORD{ERROR_FILE_EXISTS});
    // Neither the second OrCreate nor the refused New has emptied the file.
    EXPECT_EQ(readText(file), "kept");

    EXPECT_TRUE(deleteSharedFile(file.string()));
    // The same function removes a folder, which is empty by now.
    EXPECT_TRUE(deleteSharedFile(file.parent_path().string()));
    EXPECT_FALSE(fs::exists(file.parent_path()));
    // The second round meets the folder made by the first and must succeed as well.
    for (int round = 0; round < 2; ++round) EXPECT_TRUE(createSharedFolder(file.parent_path().string()));
    EXPECT_EQ(errorOfOpen(SharedOpen::New), DWORD{ERROR_SUCCESS});
}

TEST_F(SharedFile, RefusesAHardLinkAndAWayOutOfTheFolder) {
    if (!inNewProcess()) return;
    const fs::path victim = sandboxFolder() / "victim";
    writeBytes(victim, ascii("precious"));
    // Both names now belong to one file, so writing through the shared name would change the
    // victim.
    ASSERT_TRUE(CreateHardLinkW(file.c_str(), victim.c_str(), nullptr));
    EXPECT_EQ(errorOfOpen(SharedOpen::Existing), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_EQ(errorOfOpen(SharedOpen::OrCreate), DWORD{ERROR_ACCESS_DENIED});
    // Deleting takes away only this name. The content lives on under the other one, as the last
    // check shows.
    EXPECT_TRUE(deleteSharedFile(file.string()));
    // The path stays inside the sandbox once resolved, but it is refused for its parent step.
    EXPECT_FALSE(deleteSharedFile((sandboxFolder() / "outer" / ".." / "victim").string()));
    EXPECT_EQ(readText(victim), "precious");
}

// A folder once walked to serves as the start of the names in it, and of no way out of it.
TEST_F(SharedFile, OpensCreatesAndDeletesInAFolderWalkedTo) {
    if (!inNewProcess()) return;
    const UniqueHandle folder = openSharedFolder(file.parent_path().string());
    ASSERT_TRUE(folder);
    const auto errorOfOpenIn = [&](std::string_view name, SharedOpen open) {
        const UniqueHandle handle = openSharedFileIn(folder.get(), name, {.open = open});
        EXPECT_EQ(static_cast<bool>(handle), GetLastError() == 0 || GetLastError() == ERROR_ALREADY_EXISTS) << name;
        return GetLastError();
    };
    EXPECT_EQ(errorOfOpenIn("file", SharedOpen::Existing), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(errorOfOpenIn("file", SharedOpen::OrCreate), DWORD{ERROR_SUCCESS});
    EXPECT_EQ(errorOfOpenIn("file", SharedOpen::OrCreate), DWORD{ERROR_ALREADY_EXISTS});
    EXPECT_TRUE(fs::exists(file));

    const fs::path victim = sandboxFolder() / "victim";
    writeBytes(victim, ascii("precious"));
    // The last name leads deeper and not out, yet it is refused too: a name in an opened folder is
    // a single component, with neither kind of slash.
    for (const char* wayOut : {"..\\..\\victim", "../../victim", "sub\\file"}) {
        EXPECT_EQ(errorOfOpenIn(wayOut, SharedOpen::OrCreate), DWORD{ERROR_INVALID_NAME});
        EXPECT_FALSE(deleteSharedFileIn(folder.get(), wayOut)) << wayOut;
    }
    EXPECT_EQ(readText(victim), "precious");

    EXPECT_TRUE(deleteSharedFileIn(folder.get(), "file"));
    EXPECT_FALSE(fs::exists(file));
}

// Each walk starts again from the temporary folder's path: a folder moved away, which whoever made it may do, takes
// none of the files that the other processes find at the path.
TEST_F(SharedFile, FindsItsFilesAtThePathAfterTheTemporaryFolderMoved) {
    if (!inNewProcess()) return;
    ASSERT_EQ(errorOfOpen(SharedOpen::OrCreate), DWORD{ERROR_SUCCESS});
    // The suffix is added to the folder's name, which makes a sibling; joining with a slash would
    // give a folder inside the one being moved.
    const fs::path moved = sandboxFolder().wstring() + L".moved";
    ASSERT_TRUE(MoveFileW(sandboxFolder().c_str(), moved.c_str()));
    // The replacement folder must go first, because MoveFileW does not move a folder onto an
    // existing one.
    const ScopeExit back([&] {
        fs::remove_all(sandboxFolder());
        MoveFileW(moved.c_str(), sandboxFolder().c_str());
    });
    fs::create_directories(file.parent_path());
    // ERROR_SUCCESS and not ERROR_ALREADY_EXISTS: the file is new at this path, and the one made
    // earlier went with the moved folder.
    EXPECT_EQ(errorOfOpen(SharedOpen::OrCreate), DWORD{ERROR_SUCCESS});
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(deleteSharedFile(file.string()));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(moved / "outer" / "inner" / "file")) << "the moved folder's file is not this path's";
}

TEST_F(SharedFile, RefusesALinkAnywhereOnThePath) {
    if (!inNewProcess()) return;
    const ImportPatch patch("GetFileInformationByHandleEx", informationWithLink);
    informationPatch = &patch;
    // The link stands in turn at the temporary folder itself and at each folder below it.
    for (const fs::path& folder : {sandboxFolder().filename(), fs::path("outer"), fs::path("inner")}) {
        linkName = folder;
        EXPECT_EQ(errorOfOpen(SharedOpen::OrCreate), DWORD{ERROR_ACCESS_DENIED}) << folder;
        EXPECT_FALSE(createSharedFolder(file.string())) << folder;
        EXPECT_FALSE(openSharedFolder(file.parent_path().string())) << folder;
        EXPECT_FALSE(fs::exists(file)) << folder;
    }
    // Written directly, so that there is something to delete. The link is still "inner", left by
    // the loop's last round.
    writeBytes(file, {});
    EXPECT_FALSE(deleteSharedFile(file.string()));
    linkName = L"file";
    EXPECT_EQ(errorOfOpen(SharedOpen::Existing), DWORD{ERROR_ACCESS_DENIED});
    // The folder opens, since now only the file is a link; opening by name within it must make the
    // check itself.
    const UniqueHandle folder = openSharedFolder(file.parent_path().string());
    EXPECT_FALSE(openSharedFileIn(folder.get(), "file", {}));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});

    // The log folder is found under the same rule: a link of this name leaves the caller without
    // one.
    linkName = L"Vexor.log";
    PathString logFolder;
    EXPECT_FALSE(getLogDir(logFolder));
}

}  // namespace
