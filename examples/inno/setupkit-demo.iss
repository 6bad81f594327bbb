; Inno Setup example: calls every export of setupkit.dll (the 32-bit build) by name, the A forms
; with AnsiString and the W forms with String, and writes what each returned to a text file,
; one line per call: NAME=RESULT|TEXT. For Inno Setup 6 (Unicode). It takes the imports from
; the release's inno\setupkit.iss and the library from its x86 folder, both found from this
; script's place in the release (examples\inno):
;
;   ISCC.exe /DResults=C:\results.txt setupkit-demo.iss
;
; Every #define below can be set with ISCC's /D; they name the files and values of the calls.
; The results go to a file outside {tmp}, which setup deletes when it ends.
;
; The library uses the cdecl convention: every import says cdecl. The A forms take 8-bit text
; in the ANSI code page (AnsiString: Inno converts it, so a character outside the code page
; does not arrive); the W forms take UTF-16 (String) and reach any path. Output buffers are
; strings that the script sizes before the call; the A forms count the size in bytes, the W
; forms in characters. Pascal Script has no pointers, so the list for mergefiles is built in
; memory blocks (SkNewList of setupkit.iss).
;
; In [Code], comments are // lines: a { } comment ends at the first closing brace, which an
; Inno constant such as {tmp} holds.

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

; The [Files] line of setupkit.dll and the ten imports; SetupkitDll (a /D) names another
; setupkit.dll than the release's x86\setupkit.dll.
#include "..\..\inno\setupkit.iss"

[Code]
procedure Report(Lines: TStringList; Name: String; Rc: Integer; Text: String);
begin
  Lines.Add(Name + '=' + IntToStr(Rc) + '|' + Text);
  Lines.SaveToFile(ExpandConstant('{#Results}'));
end;

procedure CallA(Lines: TStringList);
var
  Buffer: AnsiString;
  Head: Cardinal;
  Rc: Integer;
begin
  // int sk_gethostname(char* name, int cbNameLength)
  Buffer := StringOfChar(#0, 256);
  Rc := sk_gethostname(Buffer, Length(Buffer));
  Report(Lines, 'sk_gethostname', Rc, SkUpToNul(Buffer));

  // int IsHttpRunning(const char* pszHost, unsigned short usPort): blocks up to about 46 s
  // plus the connection attempt
  Report(Lines, 'IsHttpRunning', IsHttpRunning('{#HttpHost}', {#HttpPort}), '');

  // int CountDir(const char* str)
  Report(Lines, 'CountDir', CountDir('{#PathList}'), '');

  // int mergefiles(struct lstHead* ptrHead, char* szNewfile)
  Head := SkNewList(['Gamma', 'delta']);
  Report(Lines, 'mergefiles', mergefiles(Head, '{#LineSet}'), '');
  SkFreeList(Head);

  // int sk_getServerDependents(const char* pName, char* retString,
  // unsigned long sizeRetString): ends the setup process when the service manager cannot be
  // opened
  Buffer := StringOfChar(#0, 1024);
  Rc := sk_getServerDependents('{#Service}', Buffer, Length(Buffer));
  Report(Lines, 'sk_getServerDependents', Rc, SkUpToNul(Buffer));
end;

procedure CallW(Lines: TStringList);
var
  Buffer: String;
  Head: Cardinal;
  Rc: Integer;
begin
  // int sk_gethostnameW(wchar_t* name, int cchNameLength)
  Buffer := StringOfChar(#0, 256);
  Rc := sk_gethostnameW(Buffer, Length(Buffer));
  Report(Lines, 'sk_gethostnameW', Rc, SkUpToNulW(Buffer));

  // int IsHttpRunningW(const wchar_t* pszHost, unsigned short usPort)
  Report(Lines, 'IsHttpRunningW', IsHttpRunningW('{#HttpHost}', {#HttpPort}), '');

  // int CountDirW(const wchar_t* str)
  Report(Lines, 'CountDirW', CountDirW('{#PathListW}'), '');

  // int mergefilesW(struct lstHeadW* ptrHead, wchar_t* szNewfile): the same layout, with
  // UTF-16 strings
  Head := SkNewListW(['Epsilon', 'zeta']);
  Report(Lines, 'mergefilesW', mergefilesW(Head, '{#LineSetW}'), '');
  SkFreeList(Head);

  // int sk_getServerDependentsW(const wchar_t* pName, wchar_t* retString,
  // unsigned long cchRetString)
  Buffer := StringOfChar(#0, 1024);
  Rc := sk_getServerDependentsW('{#Service}', Buffer, Length(Buffer));
  Report(Lines, 'sk_getServerDependentsW', Rc, SkUpToNulW(Buffer));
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
