#include "support/holder.h"

#include <algorithm>
#include <chrono>
#include <fstream>

namespace {

constexpr int kPinEdit = 1007;
constexpr int kPinMessage = 1008;
constexpr int kProgressText = 1002;
constexpr int kMessageBoxText = 0xFFFF;

std::wstring textOf(HWND window) {
    // Sends no message, so it also reads a window whose thread is busy in a card command.
    wchar_t text[1024] = {};
    InternalGetWindowText(window, text, static_cast<int>(std::size(text)));
    return text;
}

std::wstring itemText(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr ? textOf(item) : std::wstring();
}

bool isDialog(HWND window) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return std::wstring(name) == L"#32770";
}

struct Found {
    std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND window, LPARAM parameter) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == GetCurrentProcessId() && IsWindowVisible(window) && isDialog(window)) {
        reinterpret_cast<Found*>(parameter)->windows.push_back(window);
    }
    return TRUE;
}

}  // namespace

Holder::Holder(std::vector<Answer> answers, std::filesystem::path screenshot)
    : answers_(std::move(answers)), screenshot_(std::move(screenshot)), thread_([this] { watch(); }) {}

Holder::~Holder() {
    stop_ = true;
    thread_.join();
}

std::vector<std::wstring> Holder::seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
}

std::vector<HWND> Holder::owners() const {
    const std::lock_guard lock(mutex_);
    return owners_;
}

bool Holder::waitFor(const std::wstring& caption) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
        for (const std::wstring& line : seen()) {
            if (line.starts_with(caption + L":")) return true;
        }
        Sleep(10);
    }
    return false;
}

void Holder::watch() {
    while (!stop_) {
        Found found;
        EnumWindows(collect, reinterpret_cast<LPARAM>(&found));
        std::erase_if(handled_, [](HWND window) { return !IsWindow(window); });
        for (HWND window : found.windows) {
            if (std::ranges::find(handled_, window) != handled_.end()) continue;
            handled_.push_back(window);
            answer(window, textOf(window));
        }
        Sleep(10);
    }
}

void Holder::answer(HWND window, const std::wstring& caption) {
    std::wstring line = caption + L": ";
    if (caption == L"Smart Card PIN" || caption == L"PIN Error") {
        const std::lock_guard lock(mutex_);
        owners_.push_back(GetWindow(window, GW_OWNER));
    }
    if (caption == L"Smart Card PIN") {
        line += itemText(window, kPinMessage);
        const Answer given = next_ < answers_.size() ? answers_[next_] : cancel();
        ++next_;
        if (given.pin) SetDlgItemTextA(window, kPinEdit, given.pin->c_str());
        if (!screenshot_.empty()) captureWindow(window, std::exchange(screenshot_, {}));
        PostMessageW(window, WM_COMMAND, given.pin ? IDOK : IDCANCEL, 0);
    } else if (caption == L"PIN Error") {
        line += itemText(window, kMessageBoxText);
        if (!screenshot_.empty()) captureWindow(window, std::exchange(screenshot_, {}));
        PostMessageW(window, WM_COMMAND, IDOK, 0);
    } else {
        line += itemText(window, kProgressText);
        if (!screenshot_.empty()) captureWindow(window, std::exchange(screenshot_, {}));
    }
    const std::lock_guard lock(mutex_);
    seen_.push_back(line);
}

std::vector<std::wstring> visibleDialogs() {
    Found found;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&found));
    std::vector<std::wstring> lines;
    for (HWND window : found.windows) lines.push_back(textOf(window) + L": " + itemText(window, kProgressText));
    return lines;
}

bool captureWindow(HWND window, const std::filesystem::path& file) {
    // The client area: without a window manager the display draws no frame around it.
    RECT rect = {};
    if (!GetClientRect(window, &rect)) return false;
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER),
                                     .biWidth = width,
                                     .biHeight = height,
                                     .biPlanes = 1,
                                     .biBitCount = 24,
                                     .biCompression = BI_RGB}};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(200);
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const size_t size = stride * static_cast<size_t>(height);
    BITMAPFILEHEADER header = {.bfType = 0x4D42,
                               .bfSize = static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + size),
                               .bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(size));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return copied && out.good();
}
