; setupkit.iss: setupkit.dll for the [Code] of an Inno Setup 6 script. Include it after your
; [Setup] section:
;
;   #include "path\to\inno\setupkit.iss"
;
; It adds the [Files] line that puts setupkit.dll (the 32-bit library: setup is a 32-bit
; program) into the setup without installing it (dontcopy), and declares the ten exports, each
; extracted to {tmp} on its first call (files:, delayload). The A forms take AnsiString (8-bit
; text in the ANSI code page, sizes in bytes), the W forms String (UTF-16, sizes in
; characters); all are cdecl. Unload the library before setup ends:
;
;   UnloadDLL(ExpandConstant('{tmp}\setupkit.dll'));
;
; For calls at uninstall time, #define SetupkitUninstall before the #include: setupkit.dll is
; then also installed into {app} (an older file never replaces a newer one there), and the same
; ten are declared a second time, named with the prefix Uninst (UninstCountDir, ...), loaded
; from {app} by the uninstaller (uninstallonly). The uninstaller cannot delete the file while it
; is loaded: call UnloadDLL(ExpandConstant('{app}\setupkit.dll')) after the last call.
;
; SetupkitDll names the DLL to take, by default x86\setupkit.dll of the release that holds this
; file; a /DSetupkitDll=... or a #define before the #include names another.
;
; Lists for mergefiles and mergefilesW: SkNewList(['Gamma', 'delta']) and
; SkNewListW(['Epsilon', 'zeta']) build one in memory blocks of kernel32 (Pascal Script has no
; pointers: a pointer is a Cardinal); SkFreeList frees it after the call. The results and what
; each export leaves on failure are in setupkit.h and the README.

#ifndef SetupkitDll
  #define SetupkitDll AddBackslash(ExtractFilePath(__PATHFILENAME__)) + "..\x86\setupkit.dll"
#endif

[Files]
Source: "{#SetupkitDll}"; Flags: dontcopy
#ifdef SetupkitUninstall
Source: "{#SetupkitDll}"; DestDir: "{app}"
#endif

[Code]
// The A forms: 8-bit text in the ANSI code page, sizes in bytes.
function CountDir(str: AnsiString): Integer;
  external 'CountDir@files:setupkit.dll cdecl delayload';
function IsHttpRunning(pszHost: AnsiString; usPort: Word): Integer;
  external 'IsHttpRunning@files:setupkit.dll cdecl delayload';
function mergefiles(ptrHead: Cardinal; szNewfile: AnsiString): Integer;
  external 'mergefiles@files:setupkit.dll cdecl delayload';
function sk_getServerDependents(pName: AnsiString; retString: AnsiString;
  sizeRetString: Cardinal): Integer;
  external 'sk_getServerDependents@files:setupkit.dll cdecl delayload';
function sk_gethostname(name: AnsiString; cbNameLength: Integer): Integer;
  external 'sk_gethostname@files:setupkit.dll cdecl delayload';

// The W forms: UTF-16 text, sizes in characters.
function CountDirW(str: String): Integer;
  external 'CountDirW@files:setupkit.dll cdecl delayload';
function IsHttpRunningW(pszHost: String; usPort: Word): Integer;
  external 'IsHttpRunningW@files:setupkit.dll cdecl delayload';
function mergefilesW(ptrHead: Cardinal; szNewfile: String): Integer;
  external 'mergefilesW@files:setupkit.dll cdecl delayload';
function sk_getServerDependentsW(pName: String; retString: String;
  cchRetString: Cardinal): Integer;
  external 'sk_getServerDependentsW@files:setupkit.dll cdecl delayload';
function sk_gethostnameW(name: String; cchNameLength: Integer): Integer;
  external 'sk_gethostnameW@files:setupkit.dll cdecl delayload';

#ifdef SetupkitUninstall
// The same at uninstall time, from the copy in {app}.
function UninstCountDir(str: AnsiString): Integer;
  external 'CountDir@{app}\setupkit.dll cdecl uninstallonly delayload';
function UninstIsHttpRunning(pszHost: AnsiString; usPort: Word): Integer;
  external 'IsHttpRunning@{app}\setupkit.dll cdecl uninstallonly delayload';
function Uninstmergefiles(ptrHead: Cardinal; szNewfile: AnsiString): Integer;
  external 'mergefiles@{app}\setupkit.dll cdecl uninstallonly delayload';
function Uninstsk_getServerDependents(pName: AnsiString; retString: AnsiString;
  sizeRetString: Cardinal): Integer;
  external 'sk_getServerDependents@{app}\setupkit.dll cdecl uninstallonly delayload';
function Uninstsk_gethostname(name: AnsiString; cbNameLength: Integer): Integer;
  external 'sk_gethostname@{app}\setupkit.dll cdecl uninstallonly delayload';
function UninstCountDirW(str: String): Integer;
  external 'CountDirW@{app}\setupkit.dll cdecl uninstallonly delayload';
function UninstIsHttpRunningW(pszHost: String; usPort: Word): Integer;
  external 'IsHttpRunningW@{app}\setupkit.dll cdecl uninstallonly delayload';
function UninstmergefilesW(ptrHead: Cardinal; szNewfile: String): Integer;
  external 'mergefilesW@{app}\setupkit.dll cdecl uninstallonly delayload';
function Uninstsk_getServerDependentsW(pName: String; retString: String;
  cchRetString: Cardinal): Integer;
  external 'sk_getServerDependentsW@{app}\setupkit.dll cdecl uninstallonly delayload';
function Uninstsk_gethostnameW(name: String; cchNameLength: Integer): Integer;
  external 'sk_gethostnameW@{app}\setupkit.dll cdecl uninstallonly delayload';
#endif

// Memory blocks for the lists: LocalAlloc with LPTR ($40, fixed and zeroed), filled and read
// with RtlMoveMemory.
function SkLocalAlloc(uFlags: Cardinal; uBytes: Cardinal): Cardinal;
  external 'LocalAlloc@kernel32.dll stdcall';
function SkLocalFree(hMem: Cardinal): Cardinal;
  external 'LocalFree@kernel32.dll stdcall';
procedure SkPokeText(Dest: Cardinal; Source: AnsiString; Len: Cardinal);
  external 'RtlMoveMemory@kernel32.dll stdcall';
procedure SkPokeTextW(Dest: Cardinal; Source: String; Len: Cardinal);
  external 'RtlMoveMemory@kernel32.dll stdcall';
procedure SkPokeLong(Dest: Cardinal; var Source: Cardinal; Len: Cardinal);
  external 'RtlMoveMemory@kernel32.dll stdcall';
procedure SkPeekLong(var Dest: Cardinal; Source: Cardinal; Len: Cardinal);
  external 'RtlMoveMemory@kernel32.dll stdcall';

procedure SkPutLong(Block: Cardinal; Offset: Cardinal; Value: Cardinal);
begin
  SkPokeLong(Block + Offset, Value, 4);
end;

function SkGetLong(Block: Cardinal; Offset: Cardinal): Cardinal;
begin
  SkPeekLong(Result, Block + Offset, 4);
end;

// The list {count, integer2, strListPtr, pLast} (16 bytes) over nodes {string, ptr} (8 bytes),
// each string in a block of its own, as long as it is: Blocks[I] holds the I-th string.
function SkListOf(Blocks: array of Cardinal): Cardinal;
var
  I: Integer;
  Node, Next: Cardinal;
begin
  Next := 0;
  for I := GetArrayLength(Blocks) - 1 downto 0 do
  begin
    Node := SkLocalAlloc($40, 8);
    SkPutLong(Node, 0, Blocks[I]);
    SkPutLong(Node, 4, Next);
    Next := Node;
  end;
  Result := SkLocalAlloc($40, 16);
  SkPutLong(Result, 0, GetArrayLength(Blocks));
  SkPutLong(Result, 8, Next);
end;

// A list for mergefiles: the strings converted to the ANSI code page (AnsiString).
function SkNewList(Strings: array of String): Cardinal;
var
  I: Integer;
  S: AnsiString;
  Blocks: array of Cardinal;
begin
  SetArrayLength(Blocks, GetArrayLength(Strings));
  for I := 0 to GetArrayLength(Strings) - 1 do
  begin
    S := AnsiString(Strings[I]);
    Blocks[I] := SkLocalAlloc($40, Length(S) + 1);
    SkPokeText(Blocks[I], S, Length(S) + 1);
  end;
  Result := SkListOf(Blocks);
end;

// A list for mergefilesW: the strings in UTF-16, two bytes a character.
function SkNewListW(Strings: array of String): Cardinal;
var
  I: Integer;
  Blocks: array of Cardinal;
begin
  SetArrayLength(Blocks, GetArrayLength(Strings));
  for I := 0 to GetArrayLength(Strings) - 1 do
  begin
    Blocks[I] := SkLocalAlloc($40, (Length(Strings[I]) + 1) * 2);
    SkPokeTextW(Blocks[I], Strings[I], (Length(Strings[I]) + 1) * 2);
  end;
  Result := SkListOf(Blocks);
end;

// Frees a list of SkNewList or SkNewListW: its nodes, their strings and the head.
procedure SkFreeList(Head: Cardinal);
var
  Node, Next: Cardinal;
begin
  Node := SkGetLong(Head, 8);
  while Node <> 0 do
  begin
    Next := SkGetLong(Node, 4);
    SkLocalFree(SkGetLong(Node, 0));
    SkLocalFree(Node);
    Node := Next;
  end;
  SkLocalFree(Head);
end;

// The text up to the first NUL of a buffer that the library filled.
function SkUpToNul(S: AnsiString): String;
begin
  if Pos(#0, S) > 0 then
    S := Copy(S, 1, Pos(#0, S) - 1);
  Result := String(S);
end;

function SkUpToNulW(S: String): String;
begin
  if Pos(#0, S) > 0 then
    S := Copy(S, 1, Pos(#0, S) - 1);
  Result := S;
end;
