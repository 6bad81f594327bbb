// Wide text on Linux: code page 1252 and UTF-8 to and from wide strings, and the wide file
// names, opened by the narrow call on their UTF-8 form.
#include "internal.h"
#include "sim_wide.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace skplat {
namespace detail {
namespace {

// Converts text between code page 1252, UTF-8 and wide strings, and carries out the wide file
// calls on the real file system under the UTF-8 form of their names. Conversions meet in code
// points: one set of helpers takes text apart, another puts it together, and the first set reports
// bad input as -1 for the caller to refuse or replace. CreateFileW and CreateFileA share one body.
// File calls that cut, remove or replace a file also report it to the disk-room and power-loss
// bookkeeping. One shared state holds the host name and temporary folder that tests set, until
// reset_wide.
struct Wide {
    bool host_set = false;
    std::string host;           // the simulated host name, ANSI bytes
    std::string temp;           // the temporary folder of sim::set_temp_path, "" for the default
};

Wide& wide() {
    static Wide w;
    return w;
}

// Code page 1252 from 0x80 to 0x9F; every other byte stands for the code point of its value.
const uint16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The five bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to their own value in the table, so every
// byte has a code point and to1252 leads back to the same byte.
uint32_t from1252(unsigned char b) { return b >= 0x80 && b <= 0x9F ? k1252High[b - 0x80] : b; }

// The byte of 1252 for code point c; -1 when the code page has none.
int to1252(uint32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return (int)c;
    // Code points 0x80 to 0x9F come here too, and pass only if the table holds them: 0x81 gives
    // byte 0x81, but 0x85 gives -1, because byte 0x85 stands for U+2026. U+20AC is found at index
    // 0 and gives 0x80.
    for (int i = 0; i < 32; ++i)
        if (k1252High[i] == c) return 0x80 + i;
    return -1;
}

// The look-alike that the code page offers for c, -1 for none: Latin Extended-A letters
// without their marks, the full-width forms of ASCII, Omega as O.
int best_fit1252(uint32_t c) {
    const char latinA[] = "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKkkLlLlLlL"
                          "lLlNnNnNnnNnOoOoOo??RrRrRrSsSsSs??TtTtTtUuUuUuUuUuUuWwYy?ZzZz??s";
    static_assert(sizeof latinA == 129, "one letter per code point from U+0100 to U+017F");
    // The index is the distance from U+0100: U+0141 is entry 65, 'L'. A '?' in the string means no
    // look-alike and must not be returned as a letter; some of these, such as U+0152, have a byte
    // of their own, which callers get from to1252 first.
    if (c >= 0x100 && c <= 0x17F && latinA[c - 0x100] != '?') return latinA[c - 0x100];
    // The full-width forms lie in the order of ASCII from '!' on: U+FF21 gives 0x20 + 0x21 = 0x41,
    // 'A'.
    if (c >= 0xFF01 && c <= 0xFF5E) return (int)(c - 0xFF01 + 0x21);
    if (c == 0x03A9) return 'O';
    return -1;
}

bool is_surrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Appends c without checking it, so callers must have ruled out surrogates and values beyond
// U+10FFFF. U+20AC takes the three-byte branch and becomes E2 82 AC.
void put_utf8(std::string* out, uint32_t c) {
    if (c < 0x80) {
        *out += (char)c;
    } else if (c < 0x800) {
        *out += (char)(0xC0 | (c >> 6));
        *out += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += (char)(0xE0 | (c >> 12));
        *out += (char)(0x80 | ((c >> 6) & 0x3F));
        *out += (char)(0x80 | (c & 0x3F));
    } else {
        *out += (char)(0xF0 | (c >> 18));
        *out += (char)(0x80 | ((c >> 12) & 0x3F));
        *out += (char)(0x80 | ((c >> 6) & 0x3F));
        *out += (char)(0x80 | (c & 0x3F));
    }
}

// The code point that begins at s[*i] (of n bytes), *i moved past it; -1 for bytes that are
// no UTF-8 (one byte consumed), an overlong form, a surrogate or a value beyond U+10FFFF.
long next_utf8(const unsigned char* s, size_t n, size_t* i) {
    unsigned char b = s[(*i)++];
    if (b < 0x80) return b;
    // The number of bytes that must follow the lead byte. C0 and C1 could only begin overlong
    // forms and F5 and above only values beyond U+10FFFF, so they are refused here along with
    // stray continuation bytes.
    int more = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xC2 && b <= 0xDF ? 1 : -1;
    if (more < 0) return -1;
    // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for one, two or three
    // bytes to follow.
    uint32_t c = b & (0x3F >> more);
    // Works on a copy of the position, so that a broken sequence consumes its lead byte alone and
    // the bytes after it are judged afresh: E2 82 41 gives -1, -1, then 'A'.
    size_t at = *i;
    for (int k = 0; k < more; ++k) {
        if (at >= n || (s[at] & 0xC0) != 0x80) return -1;
        c = (c << 6) | (s[at++] & 0x3F);
    }
    const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    // Catches what the lead byte alone does not show: E0 80 80 decodes to 0, below the 0x800 that
    // three bytes are for, and F4 90 80 80 to 0x110000.
    if (c < least[more] || c > 0x10FFFF || is_surrogate(c)) return -1;
    *i = at;
    return (long)c;
}

// The code points of wide text: an element each, a high and a low surrogate in a row taken
// together (the form that 16-bit text has them in); -1 for a lone surrogate or a value
// beyond U+10FFFF.
long next_wide(const wchar_t* s, size_t n, size_t* i) {
    // The unsigned cast turns a negative element into a huge value, which the range check then
    // refuses.
    uint32_t c = (uint32_t)s[(*i)++];
    if (c > 0x10FFFF) return -1;
    if (c >= 0xD800 && c <= 0xDBFF && *i < n) {
        uint32_t low = (uint32_t)s[*i];
        if (low >= 0xDC00 && low <= 0xDFFF) {
            ++*i;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600. Without a low half next, only the high one is consumed and the following
            // element is read on its own.
            return (long)(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        }
    }
    return is_surrogate(c) ? -1 : (long)c;
}

size_t wide_length(const wchar_t* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

} // namespace

// Text of a wide argument for detail::enter. It has an answer for null and for unencodable text as
// well, so a call can be entered before its name has been checked.
std::string wtext(const wchar_t* s) {
    if (s == nullptr) return "(null)";
    std::string out;
    if (!utf8_from_wide(s, (size_t)-1, &out)) return "(not encodable)";
    return out;
}

namespace {

// FALSE is 0, so the conversion calls, which return a count, use this for their failures too.
BOOL fail_with(long code) {
    set_last_error(code);
    return FALSE;
}

} // namespace

void reset_wide() { wide() = Wide(); }

// A length of (size_t)-1 means up to the NUL, which is not converted. On failure *out holds the
// part before the bad element, so callers must look at the result before using it.
bool utf8_from_wide(const wchar_t* s, size_t n, std::string* out) {
    if (n == (size_t)-1) n = wide_length(s);
    out->clear();
    for (size_t i = 0; i < n;) {
        long c = next_wide(s, n, &i);
        if (c < 0) return false;
        put_utf8(out, (uint32_t)c);
    }
    return true;
}

std::wstring wide_from_utf8(const std::string& s) {
    std::wstring out;
    const unsigned char* p = (const unsigned char*)s.data();
    for (size_t i = 0; i < s.size();) {
        long c = next_utf8(p, s.size(), &i);
        // Every byte that next_utf8 refuses becomes a U+FFFD of its own, so a cut-off E2 82 at the
        // end gives two of them.
        out += (wchar_t)(c < 0 ? 0xFFFD : c);
    }
    return out;
}

std::string utf8_from_ansi(const std::string& s) {
    std::string out;
    for (unsigned char b : s) put_utf8(&out, from1252(b));
    return out;
}

std::string ansi_from_utf8(const std::string& s) {
    std::string out;
    const unsigned char* p = (const unsigned char*)s.data();
    for (size_t i = 0; i < s.size();) {
        long c = next_utf8(p, s.size(), &i);
        int b = c < 0 ? -1 : to1252((uint32_t)c);
        // Look-alikes come only after the exact byte has failed: U+0141 becomes 'L', while U+4E00
        // has neither and becomes a single '?'. Malformed UTF-8 gives one '?' for each byte
        // refused.
        if (b < 0 && c >= 0) b = best_fit1252((uint32_t)c);
        out += (char)(b < 0 ? '?' : b);
    }
    return out;
}

bool simulated_host_name(std::string* out) {
    // A flag of its own rather than a test for empty text, so that a test can set an empty name;
    // without one, *out stays as it was.
    if (!wide().host_set) return false;
    *out = wide().host;
    return true;
}

} // namespace detail

size_t wcslen(const wchar_t* s) { return detail::wide_length(s); }

// Must agree with the table behind CP_ACP in the two conversion calls. The result of enter is
// dropped, so an injected fault does not make this call fail.
UINT GetACP(void) {
    detail::enter("GetACP");
    return 1252;
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
    detail::Fault f = detail::enter("MultiByteToWideChar", std::to_string(CodePage) + " " + std::to_string(dwFlags) +
                                                               " " + std::to_string(cbMultiByte) + " " +
                                                               std::to_string(cchWideChar));
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_INVALID_PARAMETER);
    if (CodePage != CP_ACP && CodePage != CP_UTF8) return detail::fail_with(ERROR_INVALID_PARAMETER);
    // MB_PRECOMPOSED is accepted for the ANSI page but changes nothing. MB_ERR_INVALID_CHARS
    // matters only for UTF-8, since every byte of 1252 has a code point.
    DWORD allowed = CodePage == CP_UTF8 ? (DWORD)MB_ERR_INVALID_CHARS : (DWORD)(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS);
    if ((dwFlags & ~allowed) != 0) return detail::fail_with(ERROR_INVALID_FLAGS);
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && lpWideCharStr == nullptr) ||
        (cchWideChar > 0 && (const void*)lpMultiByteStr == (const void*)lpWideCharStr))
        return detail::fail_with(ERROR_INVALID_PARAMETER);
    // With -1 the terminating NUL is converted and counted, so "ab" gives 3; with a length given,
    // just those bytes are converted and no NUL is added.
    size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : (size_t)cbMultiByte;
    const unsigned char* s = (const unsigned char*)lpMultiByteStr;
    std::wstring out;
    for (size_t i = 0; i < n;) {
        long c;
        if (CodePage == CP_ACP) {
            c = (long)detail::from1252(s[i++]);
        } else {
            c = detail::next_utf8(s, n, &i);
            if (c < 0 && (dwFlags & MB_ERR_INVALID_CHARS)) return detail::fail_with(ERROR_NO_UNICODE_TRANSLATION);
            if (c < 0) c = 0xFFFD;
        }
        out += (wchar_t)c;
    }
    // The whole text is converted before the buffer is looked at, so a size query meets the same
    // invalid-text errors as the real call. The count is in wchar_t elements, not bytes.
    if (cchWideChar == 0) return (int)out.size();
    // A buffer that is too small still gets the elements that fit, but the call returns 0 with
    // ERROR_INSUFFICIENT_BUFFER.
    size_t fit = out.size() < (size_t)cchWideChar ? out.size() : (size_t)cchWideChar;
    std::memcpy(lpWideCharStr, out.data(), fit * sizeof(wchar_t));
    if (out.size() > (size_t)cchWideChar) return detail::fail_with(ERROR_INSUFFICIENT_BUFFER);
    return (int)out.size();
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar) {
    detail::Fault f = detail::enter("WideCharToMultiByte", std::to_string(CodePage) + " " + std::to_string(dwFlags) +
                                                               " " + std::to_string(cchWideChar) + " " +
                                                               std::to_string(cbMultiByte) +
                                                               (lpDefaultChar ? " default" : " -") +
                                                               (lpUsedDefaultChar ? " used" : " -"));
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_INVALID_PARAMETER);
    if (CodePage != CP_ACP && CodePage != CP_UTF8) return detail::fail_with(ERROR_INVALID_PARAMETER);
    DWORD allowed = CodePage == CP_UTF8 ? (DWORD)WC_ERR_INVALID_CHARS : (DWORD)WC_NO_BEST_FIT_CHARS;
    if ((dwFlags & ~allowed) != 0) return detail::fail_with(ERROR_INVALID_FLAGS);
    // A replacement character and its report belong to the ANSI page alone; UTF-8 can spell every
    // code point, and bad input becomes U+FFFD or an error instead.
    if (CodePage == CP_UTF8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr))
        return detail::fail_with(ERROR_INVALID_PARAMETER);
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && lpMultiByteStr == nullptr) ||
        (cbMultiByte > 0 && (const void*)lpMultiByteStr == (const void*)lpWideCharStr))
        return detail::fail_with(ERROR_INVALID_PARAMETER);
    size_t n = cchWideChar == -1 ? detail::wide_length(lpWideCharStr) + 1 : (size_t)cchWideChar;
    // Only the first byte of the caller's default is used.
    char fallback = lpDefaultChar != nullptr ? lpDefaultChar[0] : '?';
    bool used = false;
    std::string out;
    for (size_t i = 0; i < n;) {
        long c = detail::next_wide(lpWideCharStr, n, &i);
        if (CodePage == CP_UTF8) {
            if (c < 0 && (dwFlags & WC_ERR_INVALID_CHARS)) return detail::fail_with(ERROR_NO_UNICODE_TRANSLATION);
            detail::put_utf8(&out, c < 0 ? 0xFFFD : (uint32_t)c);
            continue;
        }
        int b = c < 0 ? -1 : detail::to1252((uint32_t)c);
        // Exact byte first, then the look-alike unless the flag forbids it, then the fallback.
        // Only the fallback counts as used: U+0141 gives 'L' and FALSE, but with
        // WC_NO_BEST_FIT_CHARS it gives the default character and TRUE.
        if (b < 0 && c >= 0 && (dwFlags & WC_NO_BEST_FIT_CHARS) == 0) b = detail::best_fit1252((uint32_t)c);
        if (b < 0) {
            used = true;
            b = (unsigned char)fallback;
        }
        out += (char)b;
    }
    // Written before the size checks, so a size query or a buffer that is too small still reports
    // it; the failures further up leave it untouched.
    if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = used ? TRUE : FALSE;
    if (cbMultiByte == 0) return (int)out.size();
    size_t fit = out.size() < (size_t)cbMultiByte ? out.size() : (size_t)cbMultiByte;
    std::memcpy(lpMultiByteStr, out.data(), fit);
    if (out.size() > (size_t)cbMultiByte) return detail::fail_with(ERROR_INSUFFICIENT_BUFFER);
    return (int)out.size();
}

namespace detail {

// The UTF-8 name that the narrow call takes for a wide file name; false (errno EINVAL) when
// there is no name or none can spell it.
bool narrow_name(const wchar_t* filename, std::string* name) {
    if (filename == nullptr || !utf8_from_wide(filename, (size_t)-1, name)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

} // namespace detail

int _wopen(const wchar_t* filename, int oflag, ...) {
    va_list ap;
    va_start(ap, oflag);
    // The mode is a variadic argument, so it has to be taken here, before va_end, and handed to
    // _open as an ordinary one.
    int pmode = detail::open_mode(oflag, ap);
    va_end(ap);
    detail::Fault f = detail::enter("_wopen", detail::wtext(filename) + detail::open_flags_text(oflag));
    if (f.fail) {
        errno = f.error ? (int)f.error : EACCES;
        return -1;
    }
    std::string name;
    if (!detail::narrow_name(filename, &name)) return -1;
    detail::Quiet quiet;
    // The narrow call does the opening, so its result and its errno reach the caller unchanged.
    return _open(name.c_str(), oflag, pmode);
}

int _wunlink(const wchar_t* filename) {
    detail::Fault f = detail::enter("_wunlink", detail::wtext(filename));
    if (f.fail) {
        errno = f.error ? (int)f.error : EACCES;
        return -1;
    }
    std::string name;
    if (!detail::narrow_name(filename, &name)) return -1;
    detail::Quiet quiet;
    return _unlink(name.c_str());
}

namespace detail {

// The body of CreateFileA and CreateFileW: `shown` is the name for the entry's text, `name` the
// path that is opened. It refuses what it does not support, turns the disposition into open flags,
// notes the state of the path before the open, and sets the last error on success as well. The
// share mode is only part of the entry's text.
HANDLE create_file(const char* call, const std::string& shown, const std::string& name, DWORD dwDesiredAccess,
                   DWORD dwShareMode, LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    const DWORD flagsTaken = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
    char detail_text[48];
    std::snprintf(detail_text, sizeof detail_text, " 0x%08x %u %u", (unsigned)dwDesiredAccess, (unsigned)dwShareMode,
                  (unsigned)dwCreationDisposition);
    Fault f = enter(call, shown + detail_text);
    if (f.fail) {
        set_last_error(f.error ? f.error : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const void* sd = lpSecurityAttributes != nullptr ? lpSecurityAttributes->lpSecurityDescriptor : nullptr;
    // Flags outside flagsTaken are refused rather than ignored. A descriptor is taken only with
    // CREATE_NEW, because it is applied to a file that this very call has made.
    if (hTemplateFile != nullptr || (dwFlagsAndAttributes & ~flagsTaken) != 0 ||
        (sd != nullptr && dwCreationDisposition != CREATE_NEW)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    bool reads = (dwDesiredAccess & GENERIC_READ) != 0, writes = (dwDesiredAccess & GENERIC_WRITE) != 0;
    bool linkItself = (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    bool folders = (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0;
    int flags = O_CLOEXEC | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
    switch (dwCreationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default:
        set_last_error(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // TRUNCATE_EXISTING and CREATE_ALWAYS need GENERIC_WRITE here, as O_TRUNC on a descriptor
    // opened for reading has no defined effect.
    if ((flags & O_TRUNC) && !writes) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // With O_NOFOLLOW the open fails with ELOOP when the last part of the path is a symbolic link;
    // the retry below relies on that.
    if (linkItself) flags |= O_NOFOLLOW;
    struct stat before;
    // Taken before the open, which may create or cut the file: the old size, whether the file is
    // new and the last error all depend on it. A caller that wants the link itself gets the link's
    // own state.
    bool existed = (linkItself ? ::lstat(name.c_str(), &before) : ::stat(name.c_str(), &before)) == 0;
    bool folder = existed && S_ISDIR(before.st_mode);
    if (folder && !folders) {
        set_last_error(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Must come before the open, whose O_TRUNC throws the old bytes away.
    if (existed && !folder && (flags & O_TRUNC)) durable_change_path(name.c_str());
    // A new file with a security descriptor is made for its creator alone, then gets the
    // descriptor's owner and DACL before anyone else can open it.
    int fd = folder ? ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY)
                    : ::open(name.c_str(), flags, sd != nullptr ? 0600 : 0666);
    // O_PATH gives a descriptor that stands for the link without following it; it serves to
    // inspect the link, not to read or write.
    if (fd < 0 && errno == ELOOP && linkItself && !(flags & O_CREAT))
        fd = ::open(name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);   // the link itself
    if (fd < 0) {
        long error = file_error(errno);
        if (errno == ENOENT && (flags & O_CREAT)) error = ERROR_PATH_NOT_FOUND;   // the folder is missing
        set_last_error(error);
        return INVALID_HANDLE_VALUE;
    }
    // Removing the file on failure cannot hit someone else's: a descriptor implies CREATE_NEW, and
    // O_EXCL lets the open succeed only if this call made the file.
    if (sd != nullptr && !apply_security(fd, sd)) {
        ::close(fd);
        ::unlink(name.c_str());
        set_last_error(ERROR_INVALID_OWNER);
        return INVALID_HANDLE_VALUE;
    }
    if (existed && (flags & O_TRUNC) && before.st_nlink == 1) room_back((long)before.st_size);
    if (!folder) durable_open(fd, name.c_str(), !existed);
    // Callers learn from the last error of a successful call whether the file was there before.
    // The other dispositions clear it, so no stale code remains.
    set_last_error(existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS)
                       ? ERROR_ALREADY_EXISTS
                       : ERROR_SUCCESS);
    return adopt_file(fd, name);
}

} // namespace detail

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    std::string name;
    if (!detail::narrow_name(lpFileName, &name)) {
        // create_file is not reached without a usable name, so the call is entered here; it fails
        // with ERROR_INVALID_NAME whatever enter returns.
        detail::enter("CreateFileW", detail::wtext(lpFileName));
        detail::set_last_error(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return detail::create_file("CreateFileW", detail::wtext(lpFileName), name, dwDesiredAccess, dwShareMode,
                               lpSecurityAttributes, dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    // Has to be caught here, since create_file takes std::string and building one from null is
    // undefined. Other names are passed on byte for byte, with no conversion from the code page.
    if (lpFileName == nullptr) {
        detail::enter("CreateFileA", "(null)");
        detail::set_last_error(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return detail::create_file("CreateFileA", lpFileName, lpFileName, dwDesiredAccess, dwShareMode,
                               lpSecurityAttributes, dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
    detail::Fault f = detail::enter("DeleteFileW", detail::wtext(lpFileName));
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    std::string name;
    if (!detail::narrow_name(lpFileName, &name)) return detail::fail_with(ERROR_INVALID_NAME);
    struct stat st;
    // lstat looks at the name itself, so a symbolic link to a folder is removed as a link, while a
    // real folder is refused.
    if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return detail::fail_with(ERROR_ACCESS_DENIED);
    if (::unlink(name.c_str()) != 0) return detail::fail_with(detail::file_error(errno));
    // st dates from before the unlink. Only when that was the file's last name do its bytes go;
    // with another hard link left, the room stays taken and the file's record stays valid.
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
        detail::room_back((long)st.st_size);
        detail::durable_removed(st.st_dev, st.st_ino);
    }
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    detail::Fault f = detail::enter("MoveFileExW", detail::wtext(lpExistingFileName) + " " +
                                                       detail::wtext(lpNewFileName) + " " + std::to_string(dwFlags));
    if (f.fail) return detail::fail_with(f.error ? f.error : ERROR_ACCESS_DENIED);
    std::string from, to;
    if (!detail::narrow_name(lpExistingFileName, &from) || !detail::narrow_name(lpNewFileName, &to))
        return detail::fail_with(ERROR_INVALID_NAME);
    if ((dwFlags & ~(DWORD)(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) != 0)
        return detail::fail_with(ERROR_INVALID_PARAMETER);
    struct stat st, target;
    if (::lstat(from.c_str(), &st) != 0) return detail::fail_with(detail::file_error(errno));
    bool replaces = ::lstat(to.c_str(), &target) == 0;
    // rename replaces an existing target without asking, so the missing flag and a folder as
    // target must be caught before it runs.
    if (replaces && !(dwFlags & MOVEFILE_REPLACE_EXISTING)) return detail::fail_with(ERROR_ALREADY_EXISTS);
    if (replaces && S_ISDIR(target.st_mode)) return detail::fail_with(ERROR_ACCESS_DENIED);
    if (::rename(from.c_str(), to.c_str()) != 0) return detail::fail_with(detail::file_error(errno));
    // target was read before the rename and describes the file that has just lost this name, which
    // can no longer be looked up by path.
    if (replaces && S_ISREG(target.st_mode) && target.st_nlink == 1) {
        detail::room_back((long)target.st_size);
        detail::durable_removed(target.st_dev, target.st_ino);
    }
    detail::durable_moved(to.c_str());
    if (dwFlags & MOVEFILE_WRITE_THROUGH) {
        // The new name is an entry of its folder, so the folder is what gets flushed: "/tmp/a"
        // leads to "/tmp/", a bare "a" to ".". If the folder cannot be opened, the flush is
        // skipped and the move still succeeds.
        std::string folder = to.find('/') == std::string::npos ? "." : to.substr(0, to.rfind('/') + 1);
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            detail::disk_flush(fd);
            ::close(fd);
        }
    }
    return TRUE;
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    detail::Fault f = detail::enter("GetTempPathW", std::to_string(nBufferLength));
    if (f.fail) {
        detail::set_last_error(f.error ? f.error : ERROR_ACCESS_DENIED);
        return 0;
    }
    // The folder set by a test comes first, then TMPDIR unless it is unset or empty, then /tmp. A
    // slash is added where it is lacking, so callers can append a file name directly.
    std::string folder = detail::wide().temp;
    if (folder.empty()) {
        const char* env = std::getenv("TMPDIR");
        folder = env != nullptr && env[0] != 0 ? env : "/tmp";
        if (folder.back() != '/') folder += '/';
    }
    std::wstring text = detail::wide_from_utf8(folder);
    // The count includes the NUL when the buffer is too small and leaves it out on success: for
    // "/tmp/" a length of 5 returns 6 and writes nothing, a length of 6 returns 5.
    if (nBufferLength <= text.size()) return (DWORD)text.size() + 1;
    if (lpBuffer == nullptr) {
        detail::set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::memcpy(lpBuffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return (DWORD)text.size();
}

} // namespace skplat

namespace sim {

void set_temp_path(const std::string& folder) {
    // An empty folder is stored as it is, which brings the default back; it is tested first
    // because back() must not be called on an empty string.
    skplat::detail::wide().temp = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

void set_host_name(const std::string& ansi) {
    skplat::detail::wide().host_set = true;
    skplat::detail::wide().host = ansi;
}

} // namespace sim
