#include "platform/win32/console_win32.h"
#include "platform/win32/text.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <thread>

namespace isp {

struct WinConsole::Shared {
    std::mutex mutex;
    WinLoop* loop = nullptr;  // null once the console object is gone
    std::function<void(const std::string&)> onInput;
    bool listening = false;
    bool flushPosted = false;
    bool threadStarted = false;
    std::string pending;
    bool ended = false;     // end of input read
    bool endSent = false;

    // Hands what is pending to the listener (loop thread).
    static void Flush(const std::shared_ptr<Shared>& s) {
        std::string data;
        bool sendEnd = false;
        std::function<void(const std::string&)> fn;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->flushPosted = false;
            if (!s->loop || !s->listening) return;
            data.swap(s->pending);
            sendEnd = s->ended && !s->endSent;
            if (sendEnd) s->endSent = true;
            fn = s->onInput;
        }
        if (fn && !data.empty()) fn(data);
        if (fn && sendEnd) fn(std::string());
    }

    // Called with the mutex held: asks the loop to deliver.
    static void PostFlush(const std::shared_ptr<Shared>& s) {
        if (s->flushPosted || !s->loop || !s->listening) return;
        s->flushPosted = true;
        s->loop->post([s] { Flush(s); });
    }
};

namespace {

using win32::Utf8;
using win32::Wide;

// The reader thread: blocks in the read, hands each piece over, ends at end of input.
void ReadInput(std::shared_ptr<WinConsole::Shared> s) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool console = in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode);
    for (;;) {
        std::string got;
        bool end = false;
        if (in == nullptr || in == INVALID_HANDLE_VALUE) {
            end = true;
        } else if (console) {
            wchar_t buf[256];
            DWORD n = 0;
            if (!ReadConsoleW(in, buf, 256, &n, nullptr)) {
                end = GetLastError() != ERROR_OPERATION_ABORTED;
            } else {
                got = Utf8(buf, n);
                // Ctrl+Z at the start of a line is the console's end of input.
                if (!got.empty() && got[0] == '\x1a') end = true;
            }
        } else {
            char buf[512];
            DWORD n = 0;
            if (!ReadFile(in, buf, sizeof buf, &n, nullptr) || n == 0) end = true;
            else got.assign(buf, n);
        }
        // A console line ends in CR LF: the front end splits at LF and trims the CR.
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->loop) return;
        if (end) {
            s->ended = true;
        } else {
            s->pending += got;
        }
        WinConsole::Shared::PostFlush(s);
        if (end) return;
    }
}

}  // namespace

WinConsole::WinConsole(WinLoop& loop, bool toStderr) : shared_(std::make_shared<Shared>()) {
    shared_->loop = &loop;
    out_ = GetStdHandle(toStderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out_ != nullptr && out_ != INVALID_HANDLE_VALUE && GetConsoleMode(out_, &mode)) {
        // The live line is redrawn with escape sequences; a console that cannot take them gets
        // finished lines only, as a file would.
        console_ = SetConsoleMode(out_, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
        if (!console_) SetConsoleMode(out_, mode);
    }
}

WinConsole::~WinConsole() {
    // A reader thread blocked in its read cannot be woken portably: it stays detached, finds the
    // console gone when the read returns, and ends with the process otherwise.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->loop = nullptr;
    shared_->onInput = nullptr;
}

void WinConsole::write(const std::string& bytes) {
    if (out_ == nullptr || out_ == INVALID_HANDLE_VALUE || bytes.empty()) return;
    DWORD mode = 0;
    if (GetConsoleMode(out_, &mode)) {
        const std::wstring w = Wide(bytes);
        size_t done = 0;
        while (done < w.size()) {
            DWORD n = 0;
            if (!WriteConsoleW(out_, w.data() + done, static_cast<DWORD>(w.size() - done), &n, nullptr) || n == 0)
                return;
            done += n;
        }
        return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(out_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) || n == 0)
            return;  // the reader went away: nothing more to say
        done += n;
    }
}

void WinConsole::startReading(std::function<void(const std::string&)> onInput) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->onInput = std::move(onInput);
    shared_->listening = true;
    if (!shared_->threadStarted) {
        shared_->threadStarted = true;
        std::thread(ReadInput, shared_).detach();
    }
    if (!shared_->pending.empty() || (shared_->ended && !shared_->endSent)) Shared::PostFlush(shared_);
}

void WinConsole::stopReading() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->listening = false;
}

}  // namespace isp
