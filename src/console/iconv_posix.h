// One iconv conversion, for the conversion loops (encoding_posix.cpp).  Included only by *_posix.cpp files.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

namespace console {

class Iconv {
public:
    Iconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Iconv() {
        if (valid()) iconv_close(handle_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    struct Taken {
        std::size_t bytes = 0;  // of the input, converted and appended
        bool cut_off = false;   // it stopped at a sequence the input ends inside
    };

    // Converts as much of `in` as it can, appending to `out`.  It stops
    // before a sequence it cannot convert, or one cut off at the end.
    Taken convert(std::string_view in, std::string& out) {
        Taken taken;
        if (!valid()) return taken;
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        // iconv wants a non-const pointer; it only reads the input.
        std::string input(in);
        char* source = input.data();
        std::size_t source_left = input.size();
        char chunk[1024];
        while (source_left > 0) {
            char* target = chunk;
            std::size_t target_left = sizeof chunk;
            const std::size_t result = iconv(handle_, &source, &source_left, &target, &target_left);
            out.append(chunk, sizeof chunk - target_left);
            if (result != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) continue;
            taken.cut_off = errno == EINVAL;
            break;
        }
        taken.bytes = input.size() - source_left;
        return taken;
    }

private:
    iconv_t handle_;
};

}  // namespace console
