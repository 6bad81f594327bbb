// Global memory, and the simulated NSIS installer that calls the plug-in's commands: its
// stack of GlobalAlloc entries, its variables and its flags.
#include "internal.h"
#include "nsisapi.h"
#include "sim_plugin.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace skplat {
namespace detail {
namespace {

// An entry as the installer lays it out in either flavour: the text follows the pointer.
template <typename Char>
struct Entry {
    Entry* next;
    Char text[1];
};
// plugin_push and plugin_stack handle entries as raw bytes, the next pointer at 0 and the text
// sizeof(void*) further on. These checks stop the build if either character width, or the module's
// stack_t, were laid out otherwise.
static_assert(offsetof(Entry<char>, text) == sizeof(void*), "the text follows the pointer");
static_assert(offsetof(Entry<wchar_t>, text) == sizeof(void*), "the text follows the pointer");
static_assert(offsetof(stack_t, text) == sizeof(void*), "the module's entries as the host's");

// The installer's whole state. Entries pushed by plugin_push and by a plug-in share one list under
// top, and live tells which of them GlobalFree may release.
struct Host {
    std::set<void*> live;       // GlobalAlloc blocks not yet freed
    long bad_frees = 0;
    int string_size = 1024;
    int char_size = 1;
    void* top = nullptr;        // the stack's top entry
    std::vector<char> variables;
    exec_flags_t flags{};
    extra_parameters extra{};
};

Host& host() {
    static Host h;
    return h;
}

void* allocate(size_t bytes, bool zero) {
    // A request for 0 bytes takes 1, so that a success has an address of its own to keep in live.
    void* p = zero ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (p != nullptr) {
        host().live.insert(p);
        track(kBlock, +1);
    }
    return p;
}

bool release(void* p) {
    // The address is looked up before anything is freed, so a foreign or already released pointer
    // gives false and never reaches std::free.
    if (host().live.erase(p) == 0) return false;
    track(kBlock, -1);
    std::free(p);
    return true;
}

size_t text_offset() { return sizeof(void*); }

} // namespace

void reset_plugin_host() {
    // The blocks go before the Host is replaced, since live is their only list; entries still on
    // the stack are among them.
    for (void* p : host().live) std::free(p);
    host() = Host();
}

} // namespace detail

HGLOBAL GlobalAlloc(UINT uFlags, size_t dwBytes) {
    detail::Fault f = detail::enter("GlobalAlloc", std::to_string(uFlags) + " " + std::to_string(dwBytes));
    if (f.fail) {
        detail::set_last_error(f.error ? f.error : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Bits other than GMEM_ZEROINIT are refused: 0x0042 leaves 0x0002 here and fails.
    if ((uFlags & ~(UINT)GMEM_ZEROINIT) != 0) {
        detail::set_last_error(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return detail::allocate(dwBytes, (uFlags & GMEM_ZEROINIT) != 0);
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
    detail::enter("GlobalFree");
    if (hMem == nullptr) return nullptr;
    if (!detail::release(hMem)) {
        ++detail::host().bad_frees;
        detail::set_last_error(ERROR_INVALID_HANDLE);
        return hMem;
    }
    return nullptr;
}

} // namespace skplat

namespace sim {
using skplat::detail::host;

void plugin_host(int string_size, int char_size) {
    // Old entries go first, because plugin_stack reads them with the current string_size and
    // char_size.
    plugin_clear();
    host().string_size = string_size;
    host().char_size = char_size;
    // With string_size 1024 and char_size 1 this is 25600 zeroed bytes.
    host().variables.assign((size_t)string_size * (size_t)char_size * 25, 0);
    host().flags = skplat::exec_flags_t{};
    host().extra.exec_flags = &host().flags;
}

void plugin_push(const std::string& utf8) {
    skplat::detail::Host& h = host();
    // On a 64-bit build, 1024 characters of 1 byte take 8 + 1024 = 1032 bytes.
    size_t bytes = skplat::detail::text_offset() + (size_t)h.string_size * (size_t)h.char_size;
    char* entry = (char*)skplat::detail::allocate(bytes, true);
    char* text = entry + skplat::detail::text_offset();
    // One character stays free for the terminator, which the zeroed block already holds; longer
    // text is cut.
    size_t room = h.string_size > 0 ? (size_t)h.string_size - 1 : 0;
    if (h.char_size == 1) {
        std::string ansi = skplat::detail::ansi_from_utf8(utf8).substr(0, room);
        std::memcpy(text, ansi.data(), ansi.size());
    } else {
        std::wstring wide = skplat::detail::wide_from_utf8(utf8).substr(0, room);
        std::memcpy(text, wide.data(), wide.size() * sizeof(wchar_t));
    }
    *(void**)entry = h.top;
    h.top = entry;
}

std::vector<std::string> plugin_stack() {
    std::vector<std::string> out;
    for (char* e = (char*)host().top; e != nullptr; e = *(char**)e) {
        const char* text = e + skplat::detail::text_offset();
        if (host().char_size == 1) {
            out.push_back(skplat::detail::utf8_from_ansi(std::string(text, strnlen(text, (size_t)host().string_size))));
        } else {
            const wchar_t* w = (const wchar_t*)text;
            // The count stops at string_size, so text that fills its entry without a terminator is
            // not read past its end.
            size_t n = 0;
            while (n < (size_t)host().string_size && w[n] != 0) ++n;
            std::string s;
            if (!skplat::detail::utf8_from_wide(w, n, &s)) s = "(not encodable)";
            out.push_back(s);
        }
    }
    return out;
}

void plugin_clear() {
    while (host().top != nullptr) {
        void* e = host().top;
        // The link is read before the entry that holds it is released.
        host().top = *(void**)e;
        if (!skplat::detail::release(e)) ++host().bad_frees;
    }
}

bool plugin_error() { return host().flags.exec_error != 0; }
int plugin_string_size() { return host().string_size; }
void* plugin_variables() { return host().variables.data(); }
// The address of top itself is handed out, so a plug-in's pushes and pops change the host's list
// directly.
skplat::stack_t** plugin_stacktop() { return (skplat::stack_t**)&host().top; }
skplat::extra_parameters* plugin_extra() { return &host().extra; }
long bad_global_frees() { return host().bad_frees; }

} // namespace sim
