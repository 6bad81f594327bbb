; An installer that calls every export of setupkit.dll by name, as a setup procedure does, and
; writes what each returned to a text file, one line per call: NAME=RESULT|TEXT.
;
;   makensis -DRESULTS=C:\results.txt setupkit-demo.nsi
;
; It takes setupkit.dll from the release that holds it (x86\setupkit.dll, or x64\ for a 64-bit
; installer, found from its own place, examples\nsis: makensis works in the script's folder);
; SETUPKIT_DLL names another. Every value
; below can be set with -D. The library uses the cdecl convention, so each call
; carries the option ?c. An ANSI installer (x86-ansi) calls the narrow forms with text of type
; m; a Unicode installer (x86-unicode, amd64-unicode) calls the wide forms, named with their W,
; with text of type w, so that paths and names outside the ANSI code page arrive whole. The
; name must be the W form's: System::Call takes the exact name first, so a Unicode script that
; named CountDir with a t string would call the narrow form with UTF-16 text. The default
; target is 32-bit ANSI; the 64-bit library needs a 64-bit installer: -DSK_TARGET=amd64-unicode.

!ifndef SK_TARGET
  !define SK_TARGET x86-ansi
!endif
Target ${SK_TARGET}

!ifndef SETUPKIT_DLL
  !if "${SK_TARGET}" == "amd64-unicode"
    !define SETUPKIT_DLL "..\..\x64\setupkit.dll"
  !else
    !define SETUPKIT_DLL "..\..\x86\setupkit.dll"
  !endif
!endif
!ifndef OUTFILE
  !define OUTFILE "setupkit-demo.exe"
!endif
!ifndef RESULTS
  !define RESULTS "$TEMP\setupkit-demo.txt"
!endif
; IsHttpRunning takes IPv4 only: an address, or a name that resolves to one (not "localhost",
; which may resolve to ::1 first).
!ifndef HTTP_HOST
  !define HTTP_HOST "127.0.0.1"
!endif
!ifndef HTTP_PORT
  !define HTTP_PORT 80
!endif
!ifndef PATH_LIST
  !define PATH_LIST "$EXEDIR\paths.txt"
!endif
!ifndef LINE_SET
  !define LINE_SET "$EXEDIR\lines.txt"
!endif
!ifndef SERVICE
  !define SERVICE "RpcSs"
!endif

; The form of the exports and the type of their text: W and w in a Unicode installer.
!ifdef NSIS_UNICODE
  !define SK_W "W"
  !define SK_T "w"
!else
  !define SK_W ""
  !define SK_T "m"
!endif

Name "setupkit demo"
OutFile "${OUTFILE}"
; sk_getServerDependents opens the service manager with all access rights, and ends the
; process when it cannot: the installer must run elevated.
RequestExecutionLevel admin
SilentInstall silent
ShowInstDetails nevershow

; A block holding the text $R0 and its terminator, as long as the text: its address in $R1 (free
; it with System::Free). The size is counted, not fixed: a field of fixed size such as &m8 is a
; trap, since System copies at most that many characters into it and writes no terminator when
; the text fills it, so that a longer text is cut and the library reads on past the block (a
; line "LongerThm" merged for "LongerThanEight", or -7 from mergefilesW for garbage that the
; code page cannot hold). StrLen counts the installer's characters: bytes in an ANSI installer
; (type m), UTF-16 units in a Unicode one (type w), which are what the field's size counts.
Function SkNewText
  StrLen $R1 $R0
  IntOp $R1 $R1 + 1
  System::Call '*(&${SK_T}$R1 R0) p .R1'
FunctionEnd

Section
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${SETUPKIT_DLL}"
  StrCpy $8 "$PLUGINSDIR\setupkit.dll"

  ClearErrors
  FileOpen $9 "${RESULTS}" w
  IfErrors 0 +2
    Abort "cannot write ${RESULTS}"

  ; int sk_gethostname(char* name, int cbNameLength), or sk_gethostnameW with the size in
  ; characters: System hands an output string (m .r1, w .r1) a buffer of NSIS_MAX_STRLEN
  ; characters, so that is the size to pass.
  System::Call '$8::sk_gethostname${SK_W}(${SK_T} .r1, i ${NSIS_MAX_STRLEN}) i .r0 ?c'
  FileWrite $9 "sk_gethostname=$0|$1$\r$\n"

  ; int IsHttpRunning(const char* pszHost, unsigned short usPort): blocks for about a second
  ; when a server answers, up to 46 seconds plus the connection attempt when a peer is mute.
  System::Call '$8::IsHttpRunning${SK_W}(${SK_T} "${HTTP_HOST}", i ${HTTP_PORT}) i .r0 ?c'
  FileWrite $9 "IsHttpRunning=$0|$\r$\n"

  ; int CountDir(const char* str); CountDirW(const wchar_t* str)
  System::Call '$8::CountDir${SK_W}(${SK_T} "${PATH_LIST}") i .r0 ?c'
  FileWrite $9 "CountDir=$0|$\r$\n"

  ; int mergefiles(struct lstHead* ptrHead, char* szNewfile), with the list built in memory:
  ; two strings, each in a block as long as it is (SkNewText; mergefilesW's strAryW and
  ; lstHeadW have the same layout with wide strings), two strAry nodes {string, ptr} and the
  ; head {count, integer2, strListPtr, pLast}. Type p is a pointer of the installer's width,
  ; which matches the library's layout on 32-bit and on 64-bit.
  StrCpy $R0 "Gamma"
  Call SkNewText
  StrCpy $2 $R1
  StrCpy $R0 "delta"
  Call SkNewText
  StrCpy $3 $R1
  System::Call '*(p r3, p 0) p .r5'
  System::Call '*(p r2, p r5) p .r4'
  System::Call '*(i 2, i 0, p r4, p 0) p .r6'
  System::Call '$8::mergefiles${SK_W}(p r6, ${SK_T} "${LINE_SET}") i .r0 ?c'
  FileWrite $9 "mergefiles=$0|$\r$\n"
  System::Free $6
  System::Free $4
  System::Free $5
  System::Free $3
  System::Free $2

  ; int sk_getServerDependents(const char* pName, char* retString, unsigned long sizeRetString),
  ; or sk_getServerDependentsW with the size in characters: the active direct dependents
  ; joined by ";", or the system's message with -1. Note that the installer's process ends
  ; when the service manager cannot be opened at all.
  ; The last call unloads the library (option u), so that it can be deleted.
  System::Call '$8::sk_getServerDependents${SK_W}(${SK_T} "${SERVICE}", ${SK_T} .r1, i ${NSIS_MAX_STRLEN}) i .r0 ?cu'
  FileWrite $9 "sk_getServerDependents=$0|$1$\r$\n"

  ClearErrors
  Delete "$8"
  IfErrors 0 +3
    FileWrite $9 "unloaded=0|$\r$\n"
    Goto +2
    FileWrite $9 "unloaded=1|$\r$\n"
  FileClose $9
SectionEnd
