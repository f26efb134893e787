// Small pieces every Windows source of the project needs: a handle that
// closes itself and a write that does not stop half way.  Included only by
// *_windows.cpp files.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace windows_io {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE release() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }
    void reset() {
        if (valid()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes every byte unless the system refuses; returns how many were written.
inline std::size_t write_all(HANDLE handle, std::string_view bytes) {
    constexpr std::size_t largest = std::size_t{1} << 30U;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto chunk = static_cast<DWORD>(std::min(bytes.size() - done, largest));
        DWORD written = 0;
        if (WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) == 0 || written == 0) break;
        done += written;
    }
    return done;
}

}  // namespace windows_io
