// Plays the card's holder at the windows that the library opens in this process: types into the PIN dialog or
// cancels it, reads and closes the "PIN Error" boxes, and notes every window that it met.
//
//     Holder holder({Holder::type("12345678")});
//     EXPECT_EQ(provider->generateKey(0, AT_SIGNATURE, 2048), kOk);
//     EXPECT_EQ(holder.seen(), (std::vector<std::wstring>{L"Smart Card PIN: Enter the Digital Signature PIN."}));
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TOOL/base/win32.h"

class Holder : Pinned {
public:
    struct Answer {
        std::optional<std::string> pin;  // none: Cancel
    };
    static Answer type(std::string pin) { return {std::move(pin)}; }
    static Answer cancel() { return {}; }

    // One answer for each PIN dialog, in turn; a dialog beyond them is cancelled. With `screenshot`, the first PIN
    // dialog is captured into that file as a bitmap before it is answered.
    explicit Holder(std::vector<Answer> answers = {}, std::filesystem::path screenshot = {});
    ~Holder();

    // "caption: text" of each window, in the order met: the PIN dialog's message, a message box's text, the progress
    // dialog's line.
    std::vector<std::wstring> seen() const;

    // The owner window of each PIN dialog and "PIN Error" box.
    std::vector<HWND> owners() const;

    // Waits until a window whose caption is `caption` is seen, or a second has passed.
    bool waitFor(const std::wstring& caption) const;

private:
    void watch();
    void answer(HWND window, const std::wstring& caption);

    std::vector<Answer> answers_;
    size_t next_ = 0;
    std::filesystem::path screenshot_;
    mutable std::mutex mutex_;
    std::vector<std::wstring> seen_;
    std::vector<HWND> owners_;
    std::vector<HWND> handled_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// The dialogs of this process that are on the screen now, as "caption: text" of their one line. For a window whose
// thread is busy, such as the progress dialog while the pad waits for the holder.
std::vector<std::wstring> visibleDialogs();

// Writes what the window shows into a 24-bit bitmap file. False when it cannot be captured.
bool captureWindow(HWND window, const std::filesystem::path& file);
