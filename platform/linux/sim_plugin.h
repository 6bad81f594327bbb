// Test control of the simulated NSIS installer that calls the plug-in's commands
// (nsisapi.h): its stack, its variables and its error flag. The entries are the layer's
// GlobalAlloc blocks, counted as every block is; the stack's text is UTF-8 here, held in the
// flavour's characters (the ANSI code page for the ANSI flavour). Cleared by sim::reset()
// (an empty stack, the flag clear, no host).
#pragma once

#include <string>
#include <vector>

namespace skplat {
struct HWND__;
struct stack_t;
struct extra_parameters;
} // namespace skplat

namespace sim {

// The installer of a flavour: strings of string_size characters of char_size bytes (1 for the
// ANSI flavour, sizeof(wchar_t) for the Unicode ones), the stack empty, the flag clear.
void plugin_host(int string_size, int char_size);
// Pushes a string (cut to string_size - 1 characters, as the installer cuts it).
void plugin_push(const std::string& utf8);
// The stack from its top down.
std::vector<std::string> plugin_stack();
// Pops and frees every entry, as the installer's end does.
void plugin_clear();
bool plugin_error();

// The arguments of a command's call.
int plugin_string_size();
void* plugin_variables();
skplat::stack_t** plugin_stacktop();
skplat::extra_parameters* plugin_extra();

// GlobalFree calls given a block that was not a live GlobalAlloc block.
long bad_global_frees();

} // namespace sim
