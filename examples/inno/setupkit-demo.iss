; Inno Setup example: calls every export of setupkit.dll (the 32-bit build) by name and writes
; what each returned to a text file in {tmp}, one line per call: NAME=RESULT|TEXT.
; Written for Inno Setup 6 (Unicode); not compiled or run on the project's build machines,
; which have no Inno Setup compiler.
;
; The library uses the cdecl convention and ANSI strings: every import says cdecl, and every
; text is an AnsiString. Output buffers are AnsiStrings that the script sizes before the call.
; Pascal Script has no pointers, so the list for mergefiles is built in memory blocks taken
; from kernel32 (LocalAlloc) and filled with RtlMoveMemory; a pointer is a Cardinal (32 bits).

#define HttpHost "127.0.0.1"
#define HttpPort "80"
#define PathList "C:\setup\paths.txt"
#define LineSet "C:\setup\lines.txt"
#define Service "RpcSs"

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
Source: "..\..\build\windows-x86\bin\setupkit.dll"; Flags: dontcopy

[Code]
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

function LocalAlloc(uFlags: Cardinal; uBytes: Cardinal): Cardinal;
  external 'LocalAlloc@kernel32.dll stdcall';
function LocalFree(hMem: Cardinal): Cardinal;
  external 'LocalFree@kernel32.dll stdcall';
procedure PokeText(Dest: Cardinal; Source: AnsiString; Len: Cardinal);
  external 'RtlMoveMemory@kernel32.dll stdcall';
procedure PokeLong(Dest: Cardinal; var Source: Cardinal; Len: Cardinal);
  external 'RtlMoveMemory@kernel32.dll stdcall';

const
  LPTR = $40; { LMEM_FIXED or LMEM_ZEROINIT }

{ The text up to the first NUL of a buffer that the library filled. }
function UpToNul(S: AnsiString): String;
var
  P: Integer;
begin
  P := Pos(#0, S);
  if P > 0 then
    S := Copy(S, 1, P - 1);
  Result := String(S);
end;

{ A block holding the text and its terminator. }
function NewText(S: AnsiString): Cardinal;
begin
  Result := LocalAlloc(LPTR, Length(S) + 1);
  PokeText(Result, S, Length(S) + 1);
end;

{ Stores the 32-bit Value at Block + Offset. }
procedure PutLong(Block: Cardinal; Offset: Cardinal; Value: Cardinal);
begin
  PokeLong(Block + Offset, Value, 4);
end;

procedure Report(Lines: TStringList; Name: String; Rc: Integer; Text: String);
begin
  Lines.Add(Name + '=' + IntToStr(Rc) + '|' + Text);
end;

procedure RunCalls;
var
  Lines: TStringList;
  Buffer: AnsiString;
  S1, S2, Node1, Node2, Head: Cardinal;
  Rc: Integer;
begin
  Lines := TStringList.Create;
  try
    { int sk_gethostname(char* name, int cbNameLength) }
    Buffer := StringOfChar(#0, 256);
    Rc := sk_gethostname(Buffer, Length(Buffer));
    Report(Lines, 'sk_gethostname', Rc, UpToNul(Buffer));

    { int IsHttpRunning(const char* pszHost, unsigned short usPort): blocks up to about 46 s
      plus the connection attempt }
    Report(Lines, 'IsHttpRunning', IsHttpRunning('{#HttpHost}', {#HttpPort}), '');

    { int CountDir(const char* str) }
    Report(Lines, 'CountDir', CountDir('{#PathList}'), '');

    { int mergefiles(struct lstHead* ptrHead, char* szNewfile): strAry is {string, ptr},
      8 bytes; lstHead is {count, integer2, strListPtr, pLast}, 16 bytes }
    S1 := NewText('Gamma');
    S2 := NewText('delta');
    Node2 := LocalAlloc(LPTR, 8);
    PutLong(Node2, 0, S2);              { ptr stays 0: the last node }
    Node1 := LocalAlloc(LPTR, 8);
    PutLong(Node1, 0, S1);
    PutLong(Node1, 4, Node2);
    Head := LocalAlloc(LPTR, 16);
    PutLong(Head, 0, 2);                { count }
    PutLong(Head, 8, Node1);            { strListPtr }
    Report(Lines, 'mergefiles', mergefiles(Head, '{#LineSet}'), '');
    LocalFree(Head);
    LocalFree(Node1);
    LocalFree(Node2);
    LocalFree(S1);
    LocalFree(S2);

    { int sk_getServerDependents(const char* pName, char* retString,
      unsigned long sizeRetString): ends the setup process when the service manager cannot
      be opened }
    Buffer := StringOfChar(#0, 1024);
    Rc := sk_getServerDependents('{#Service}', Buffer, Length(Buffer));
    Report(Lines, 'sk_getServerDependents', Rc, UpToNul(Buffer));

    Lines.SaveToFile(ExpandConstant('{tmp}\setupkit-demo.txt'));
  finally
    Lines.Free;
  end;
  { The library was extracted to {tmp} on the first call; unload it so that it can be deleted. }
  UnloadDLL(ExpandConstant('{tmp}\setupkit.dll'));
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssPostInstall then
    RunCalls;
end;
