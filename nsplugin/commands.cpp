// nsSetupKit: the library's five exports as NSIS plug-in commands. Arguments come off the
// installer's stack in the script's order, the results go back on it, the result on top.
//
// Each command first takes the room for what it will push; when that cannot be had it sets
// the error flag and leaves the stack as it was. Then it checks that its arguments are all
// there (and that a port is a number); when not, it pushes the bad-use result and sets the
// error flag. Only then does it call the library, pop its arguments and push its results. The
// plug-in keeps nothing between calls and registers no callback, so NSIS frees it after each.
#include "nsk_flavour.h"

// The result of a command used wrongly: an argument missing, a port that is not a number, a
// list without its end mark. No export returns it.
static int BadUseResult()
{
    return -100;
}

static void SetErrorFlag(extra_parameters* extra)
{
    if (extra != NULL && extra->exec_flags != NULL)
        extra->exec_flags->exec_error = 1;
}

// A stack entry able to hold string_size characters, its text empty; NULL when the memory
// cannot be had.
static stack_t* NewEntry(int string_size)
{
    stack_t* entry;

    entry = (stack_t*)GlobalAlloc(GPTR, sizeof(stack_t) + (size_t)string_size * sizeof(nschar));
    if (entry != NULL)
        entry->text[0] = 0;
    return entry;
}

static void Push(stack_t** stacktop, stack_t* entry)
{
    entry->next = *stacktop;
    *stacktop = entry;
}

// Pops and frees the top count entries, which the caller has seen to be there.
static void Drop(stack_t** stacktop, int count)
{
    stack_t* entry;

    while (count-- > 0) {
        entry = *stacktop;
        *stacktop = entry->next;
        GlobalFree((HGLOBAL)entry);
    }
}

// Whether the stack holds at least count entries.
static int HasEntries(stack_t** stacktop, int count)
{
    stack_t* entry;

    for (entry = *stacktop; entry != NULL && count > 0; entry = entry->next)
        --count;
    return count == 0;
}

// value in decimal into text, which holds cchText characters (12 are always enough).
static void WriteNumber(nschar* text, int cchText, int value)
{
    nschar digits[12];
    int cDigits = 0;
    int i = 0;
    unsigned int magnitude;

    magnitude = value < 0 ? 0u - (unsigned int)value : (unsigned int)value;
    do {
        digits[cDigits++] = (nschar)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0 && i < cchText - 1)
        text[i++] = '-';
    while (cDigits > 0 && i < cchText - 1)
        text[i++] = digits[--cDigits];
    text[i] = 0;
}

// A port in decimal, 0 to 65535, digits alone; 0 when text is anything else.
static int ReadPort(const nschar* text, unsigned short* port)
{
    unsigned long value = 0;
    int i;

    if (text[0] == 0)
        return 0;
    for (i = 0; text[i] != 0; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        value = value * 10 + (unsigned long)(text[i] - '0');
        if (value > 65535)
            return 0;
    }
    *port = (unsigned short)value;
    return 1;
}

// Whether text is the mark that ends MergeFiles' list: /END, exactly.
static int IsEndMark(const nschar* text)
{
    const char* mark = "/END";
    int i;

    for (i = 0; mark[i] != 0; ++i)
        if (text[i] != (nschar)mark[i])
            return 0;
    return text[i] == 0;
}

// What one command works with: the installer's stack, the size of its strings, the flags, and
// the entries taken for the reply (text NULL when the command hands no text back).
struct Command {
    stack_t** stacktop;
    int string_size;
    extra_parameters* extra;
    stack_t* text;
    stack_t* result;
};

// Pushes the entries prepared for the reply: the text entry first when there is one, then
// the result, so that the first pop gives the result.
static void Reply(Command* command, int rc)
{
    if (command->text != NULL)
        Push(command->stacktop, command->text);
    WriteNumber(command->result->text, command->string_size, rc);
    Push(command->stacktop, command->result);
}

// The reply to a command used wrongly: an empty text when the command hands one back, the
// bad-use result, and the error flag.
static void ReplyBadUse(Command* command)
{
    if (command->text != NULL)
        command->text->text[0] = 0;
    Reply(command, BadUseResult());
    SetErrorFlag(command->extra);
}

// Takes the room for the reply: the result, and the text when wanted. 0, with the error flag
// set and nothing taken, when the stack is missing, the string size too small for a result,
// or the memory not to be had.
static int Prepare(Command* command, int string_size, stack_t** stacktop, extra_parameters* extra,
                   int wantText)
{
    command->stacktop = stacktop;
    command->string_size = string_size;
    command->extra = extra;
    command->text = NULL;
    command->result = NULL;
    if (stacktop == NULL || string_size < 12) {
        SetErrorFlag(extra);
        return 0;
    }
    command->result = NewEntry(string_size);
    if (wantText)
        command->text = NewEntry(string_size);
    if (command->result == NULL || (wantText && command->text == NULL)) {
        if (command->result != NULL)
            GlobalFree((HGLOBAL)command->result);
        if (command->text != NULL)
            GlobalFree((HGLOBAL)command->text);
        SetErrorFlag(extra);
        return 0;
    }
    return 1;
}

// Prepare, then checks that the command's cArgs arguments are on the stack, replying as to a
// command used wrongly when not. 1 when the command may go on to call the library.
static int Begin(Command* command, int string_size, stack_t** stacktop, extra_parameters* extra,
                 int wantText, int cArgs)
{
    if (!Prepare(command, string_size, stacktop, extra, wantText))
        return 0;
    if (!HasEntries(stacktop, cArgs)) {
        ReplyBadUse(command);
        return 0;
    }
    return 1;
}

// Pops the command's cArgs arguments, then pushes the reply with the library's result.
static void Finish(Command* command, int cArgs, int rc)
{
    Drop(command->stacktop, cArgs);
    Reply(command, rc);
}

// CountDir FILE: pushes the result. The window and the variables go unused by every command.
extern "C" void NskCountDir(HWND, int string_size, nschar*, stack_t** stacktop, extra_parameters* extra)
{
    Command command;
    int rc;

    if (!Begin(&command, string_size, stacktop, extra, 0, 1))
        return;
    rc = CallCountDir((*stacktop)->text);
    Finish(&command, 1, rc);
}

// IsHttpRunning HOST PORT: pushes the result.
extern "C" void NskIsHttpRunning(HWND, int string_size, nschar*, stack_t** stacktop, extra_parameters* extra)
{
    Command command;
    unsigned short port = 0;
    int rc;

    if (!Begin(&command, string_size, stacktop, extra, 0, 2))
        return;
    if (!ReadPort((*stacktop)->next->text, &port)) {
        Drop(stacktop, 2);
        ReplyBadUse(&command);
        return;
    }
    rc = CallIsHttpRunning((*stacktop)->text, port);
    Finish(&command, 2, rc);
}

// MergeFiles FILE STRING... /END: pushes the result. The list's nodes point at the strings
// where they lie on the stack, which are popped after the call. Without the end mark nothing
// is popped: where the list would end cannot be told.
extern "C" void NskMergeFiles(HWND, int string_size, nschar*, stack_t** stacktop, extra_parameters* extra)
{
    Command command;
    stack_t* entry;
    MergeNode* nodes = NULL;
    MergeHead head;
    int cStrings = 0;
    int i;
    int rc;

    if (!Prepare(&command, string_size, stacktop, extra, 0))
        return;
    if (*stacktop != NULL && IsEndMark((*stacktop)->text)) {
        // The end mark where the file should be: the list is there, the file is missing.
        Drop(stacktop, 1);
        ReplyBadUse(&command);
        return;
    }
    entry = *stacktop != NULL ? (*stacktop)->next : NULL;
    while (entry != NULL && !IsEndMark(entry->text) && cStrings < 0x7FFFFFF0) {
        ++cStrings;
        entry = entry->next;
    }
    if (entry == NULL || !IsEndMark(entry->text)) {
        ReplyBadUse(&command);
        return;
    }
    if (cStrings > 0) {
        nodes = (MergeNode*)GlobalAlloc(GPTR, (size_t)cStrings * sizeof(MergeNode));
        if (nodes == NULL) {
            // Out of memory, as the library reports it; the file is not touched.
            Finish(&command, cStrings + 2, -2);
            return;
        }
    }
    entry = (*stacktop)->next;
    for (i = 0; i < cStrings; ++i) {
        nodes[i].string = entry->text;
        nodes[i].ptr = i + 1 < cStrings ? &nodes[i + 1] : NULL;
        entry = entry->next;
    }
    head.count = cStrings;
    head.integer2 = 0;
    head.strListPtr = nodes;
    head.pLast = NULL;
    rc = CallMergeFiles(&head, (*stacktop)->text);
    if (nodes != NULL)
        GlobalFree((HGLOBAL)nodes);
    Finish(&command, cStrings + 2, rc);
}

// GetServerDependents SERVICE: pushes the text, then the result. The library writes straight
// into the text entry, string_size characters. A service manager that cannot be opened gives
// -1 with the system's message, as the other service failures do: the installer goes on (the
// export itself would end the installer's process).
extern "C" void NskGetServerDependents(HWND, int string_size, nschar*, stack_t** stacktop,
                                       extra_parameters* extra)
{
    Command command;
    int rc;

    if (!Begin(&command, string_size, stacktop, extra, 1, 1))
        return;
    rc = CallGetServerDependents((*stacktop)->text, command.text->text, (unsigned long)string_size);
    command.text->text[string_size - 1] = 0;
    Finish(&command, 1, rc);
}

// GetHostName: pushes the name, then the result; the empty name when the result is not 0,
// since the library leaves the buffer undefined then.
extern "C" void NskGetHostName(HWND, int string_size, nschar*, stack_t** stacktop, extra_parameters* extra)
{
    Command command;
    int rc;

    if (!Begin(&command, string_size, stacktop, extra, 1, 0))
        return;
    rc = CallGetHostName(command.text->text, string_size);
    if (rc != 0)
        command.text->text[0] = 0;
    command.text->text[string_size - 1] = 0;
    Finish(&command, 0, rc);
}
