; Inno Setup example: calls every export of setupkit.dll (the 32-bit build) by name, the A forms
; with AnsiString and the W forms with String, and writes what each returned to a text file,
; one line per call: NAME=RESULT|TEXT. For Inno Setup 6 (Unicode).
;
;   ISCC.exe /DResults=C:\results.txt setupkit-demo.iss
;
; Every #define below can be set with ISCC's /D. The results go to a file outside {tmp}, which
; setup deletes when it ends.
;
; The library uses the cdecl convention: every import says cdecl. The A forms take 8-bit text
; in the ANSI code page (AnsiString: Inno converts it, so a character outside the code page
; does not arrive); the W forms take UTF-16 (String) and reach any path. Output buffers are
; strings that the script sizes before the call; the A forms count the size in bytes, the W
; forms in characters. Pascal Script has no pointers, so the list for mergefiles is built in
; memory blocks taken from kernel32 (LocalAlloc) and filled with RtlMoveMemory; a pointer is a
; Cardinal (32 bits).
;
; In [Code], comments are // lines: a { } comment ends at the first closing brace, which an
; Inno constant such as {tmp} holds.

#ifndef SetupkitDll
  #define SetupkitDll "..\..\build\windows-x86\bin\setupkit.dll"
#endif
#ifndef Results
  #define Results "{autodocs}\setupkit-demo.txt"
#endif
#ifndef HttpHost
  #define HttpHost "127.0.0.1"
#endif
#ifndef HttpPort
  #define HttpPort "80"
#endif
#ifndef PathList
  #define PathList "C:\setup\paths.txt"
#endif
#ifndef LineSet
  #define LineSet "C:\setup\lines.txt"
#endif
; The same for the W forms, which may name paths outside the ANSI code page.
#ifndef PathListW
  #define PathListW PathList
#endif
#ifndef LineSetW
  #define LineSetW LineSet
#endif
#ifndef Service
  #define Service "RpcSs"
#endif
; "no" for a setupkit.dll older than the W forms: the script then calls the A forms alone.
#ifndef WideForms
  #define WideForms "yes"
#endif

[Setup]
AppName=setupkit demo
AppVersion=1.0
DefaultDirName={tmp}\setupkit-demo
CreateAppDir=no
Uninstallable=no
; sk_getServerDependents needs an elevated setup (it ends the process otherwise).
PrivilegesRequired=admin
OutputBaseFilename=setupkit-demo

[Files]
Source: "{#SetupkitDll}"; Flags: dontcopy

[Code]
// The A forms: 8-bit text, sizes in bytes.
function sk_gethostname(name: AnsiString; cbNameLength: Integer): Integer;
  external 'sk_gethostname@files:setupkit.dll cdecl delayload';
function IsHttpRunning(pszHost: AnsiString; usPort: Word): Integer;
  external 'IsHttpRunning@files:setupkit.dll cdecl delayload';
function CountDir(str: AnsiString): Integer;
  external 'CountDir@files:setupkit.dll cdecl delayload';
function mergefiles(ptrHead: Cardinal; szNewfile: AnsiString): Integer;
  external 'mergefiles@files:setupkit.dll cdecl delayload';
function sk_getServerDependents(pName: AnsiString; retString: AnsiString;
  sizeRetString: Cardinal): Integer;
  external 'sk_getServerDependents@files:setupkit.dll cdecl delayload';

// The W forms: UTF-16 text, sizes in characters.
function sk_gethostnameW(name: String; cchNameLength: Integer): Integer;
  external 'sk_gethostnameW@files:setupkit.dll cdecl delayload';
function IsHttpRunningW(pszHost: String; usPort: Word): Integer;
  external 'IsHttpRunningW@files:setupkit.dll cdecl delayload';
function CountDirW(str: String): Integer;
  external 'CountDirW@files:setupkit.dll cdecl delayload';
function mergefilesW(ptrHead: Cardinal; szNewfile: String): Integer;
  external 'mergefilesW@files:setupkit.dll cdecl delayload';
function sk_getServerDependentsW(pName: String; retString: String;
  cchRetString: Cardinal): Integer;
  external 'sk_getServerDependentsW@files:setupkit.dll cdecl delayload';

function LocalAlloc(uFlags: Cardinal; uBytes: Cardinal): Cardinal;
  external 'LocalAlloc@kernel32.dll stdcall';
function LocalFree(hMem: Cardinal): Cardinal;
  external 'LocalFree@kernel32.dll stdcall';
procedure PokeText(Dest: Cardinal; Source: AnsiString; Len: Cardinal);
  external 'RtlMoveMemory@kernel32.dll stdcall';
procedure PokeTextW(Dest: Cardinal; Source: String; Len: Cardinal);
  external 'RtlMoveMemory@kernel32.dll stdcall';
procedure PokeLong(Dest: Cardinal; var Source: Cardinal; Len: Cardinal);
  external 'RtlMoveMemory@kernel32.dll stdcall';

const
  LPTR = $40; // LMEM_FIXED or LMEM_ZEROINIT

// The text up to the first NUL of a buffer that the library filled.
function UpToNul(S: AnsiString): String;
var
  P: Integer;
begin
  P := Pos(#0, S);
  if P > 0 then
    S := Copy(S, 1, P - 1);
  Result := String(S);
end;

function UpToNulW(S: String): String;
var
  P: Integer;
begin
  P := Pos(#0, S);
  if P > 0 then
    S := Copy(S, 1, P - 1);
  Result := S;
end;

// A block holding the 8-bit text and its terminator.
function NewText(S: AnsiString): Cardinal;
begin
  Result := LocalAlloc(LPTR, Length(S) + 1);
  PokeText(Result, S, Length(S) + 1);
end;

// A block holding the UTF-16 text and its terminator (two bytes a character).
function NewTextW(S: String): Cardinal;
begin
  Result := LocalAlloc(LPTR, (Length(S) + 1) * 2);
  PokeTextW(Result, S, (Length(S) + 1) * 2);
end;

// Stores the 32-bit Value at Block + Offset.
procedure PutLong(Block: Cardinal; Offset: Cardinal; Value: Cardinal);
begin
  PokeLong(Block + Offset, Value, 4);
end;

// The list {count, integer2, strListPtr, pLast} of two nodes {string, ptr}, 16 and 8 bytes,
// over the blocks S1 and S2; Node1 and Node2 are set to the nodes, the result is the head.
function NewList(S1, S2: Cardinal; var Node1, Node2: Cardinal): Cardinal;
begin
  Node2 := LocalAlloc(LPTR, 8);
  PutLong(Node2, 0, S2);              // ptr stays 0: the last node
  Node1 := LocalAlloc(LPTR, 8);
  PutLong(Node1, 0, S1);
  PutLong(Node1, 4, Node2);
  Result := LocalAlloc(LPTR, 16);
  PutLong(Result, 0, 2);              // count
  PutLong(Result, 8, Node1);          // strListPtr
end;

procedure FreeList(Head, Node1, Node2, S1, S2: Cardinal);
begin
  LocalFree(Head);
  LocalFree(Node1);
  LocalFree(Node2);
  LocalFree(S1);
  LocalFree(S2);
end;

procedure Report(Lines: TStringList; Name: String; Rc: Integer; Text: String);
begin
  Lines.Add(Name + '=' + IntToStr(Rc) + '|' + Text);
  Lines.SaveToFile(ExpandConstant('{#Results}'));
end;

procedure CallA(Lines: TStringList);
var
  Buffer: AnsiString;
  S1, S2, Node1, Node2, Head: Cardinal;
  Rc: Integer;
begin
  // int sk_gethostname(char* name, int cbNameLength)
  Buffer := StringOfChar(#0, 256);
  Rc := sk_gethostname(Buffer, Length(Buffer));
  Report(Lines, 'sk_gethostname', Rc, UpToNul(Buffer));

  // int IsHttpRunning(const char* pszHost, unsigned short usPort): blocks up to about 46 s
  // plus the connection attempt
  Report(Lines, 'IsHttpRunning', IsHttpRunning('{#HttpHost}', {#HttpPort}), '');

  // int CountDir(const char* str)
  Report(Lines, 'CountDir', CountDir('{#PathList}'), '');

  // int mergefiles(struct lstHead* ptrHead, char* szNewfile)
  S1 := NewText('Gamma');
  S2 := NewText('delta');
  Head := NewList(S1, S2, Node1, Node2);
  Report(Lines, 'mergefiles', mergefiles(Head, '{#LineSet}'), '');
  FreeList(Head, Node1, Node2, S1, S2);

  // int sk_getServerDependents(const char* pName, char* retString,
  // unsigned long sizeRetString): ends the setup process when the service manager cannot be
  // opened
  Buffer := StringOfChar(#0, 1024);
  Rc := sk_getServerDependents('{#Service}', Buffer, Length(Buffer));
  Report(Lines, 'sk_getServerDependents', Rc, UpToNul(Buffer));
end;

procedure CallW(Lines: TStringList);
var
  Buffer: String;
  S1, S2, Node1, Node2, Head: Cardinal;
  Rc: Integer;
begin
  // int sk_gethostnameW(wchar_t* name, int cchNameLength)
  Buffer := StringOfChar(#0, 256);
  Rc := sk_gethostnameW(Buffer, Length(Buffer));
  Report(Lines, 'sk_gethostnameW', Rc, UpToNulW(Buffer));

  // int IsHttpRunningW(const wchar_t* pszHost, unsigned short usPort)
  Report(Lines, 'IsHttpRunningW', IsHttpRunningW('{#HttpHost}', {#HttpPort}), '');

  // int CountDirW(const wchar_t* str)
  Report(Lines, 'CountDirW', CountDirW('{#PathListW}'), '');

  // int mergefilesW(struct lstHeadW* ptrHead, wchar_t* szNewfile): the same layout, with
  // UTF-16 strings
  S1 := NewTextW('Epsilon');
  S2 := NewTextW('zeta');
  Head := NewList(S1, S2, Node1, Node2);
  Report(Lines, 'mergefilesW', mergefilesW(Head, '{#LineSetW}'), '');
  FreeList(Head, Node1, Node2, S1, S2);

  // int sk_getServerDependentsW(const wchar_t* pName, wchar_t* retString,
  // unsigned long cchRetString)
  Buffer := StringOfChar(#0, 1024);
  Rc := sk_getServerDependentsW('{#Service}', Buffer, Length(Buffer));
  Report(Lines, 'sk_getServerDependentsW', Rc, UpToNulW(Buffer));
end;

procedure RunCalls;
var
  Lines: TStringList;
begin
  Lines := TStringList.Create;
  try
    CallA(Lines);
#if WideForms == "yes"
    CallW(Lines);
#endif
    Report(Lines, 'done', 0, '');
  finally
    Lines.Free;
  end;
  // The library was extracted to {tmp} on the first call; unload it so that it can be deleted.
  UnloadDLL(ExpandConstant('{tmp}\setupkit.dll'));
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssPostInstall then
    RunCalls;
end;
