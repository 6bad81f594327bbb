// Wide text in tests: UTF-8 to and from wide strings (one element per code point, as the
// development platform holds them), and a caller's wide buffer with guard characters behind
// its size that no call may touch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline std::string Utf8(const std::wstring& w) {
    std::string out;
    for (wchar_t wc : w) {
        uint32_t c = (uint32_t)wc;
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Well-formed UTF-8 only.
inline std::wstring WideOf(const std::string& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = (unsigned char)s[i];
        int more = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        uint32_t c = more == 0 ? b : (uint32_t)(b & (0x3F >> more));
        for (int k = 1; k <= more && i + k < s.size(); ++k) c = (c << 6) | ((unsigned char)s[i + k] & 0x3F);
        out += (wchar_t)c;
        i += (size_t)more + 1;
    }
    return out;
}

// The caller's buffer of `size` wide characters, with guard characters behind it.
struct WideBuffer {
    static constexpr wchar_t kGuard = (wchar_t)0xA5A5;
    static constexpr size_t kGuardChars = 16;
    std::vector<wchar_t> chars;
    unsigned long size;
    explicit WideBuffer(unsigned long n) : chars(n + kGuardChars, kGuard), size(n) {}
    wchar_t* data() { return chars.data(); }
    size_t length() const {
        size_t n = 0;
        while (n < size && chars[n] != 0) ++n;
        return n;
    }
    std::wstring wtext() const { return std::wstring(chars.data(), length()); }
    std::string text() const { return Utf8(wtext()); }
    bool terminated() const { return length() < size; }
    bool guard_intact() const {
        for (size_t i = size; i < chars.size(); ++i)
            if (chars[i] != kGuard) return false;
        return true;
    }
};
