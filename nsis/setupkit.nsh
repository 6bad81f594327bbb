; setupkit.nsh: the exports of setupkit.dll for NSIS scripts, as macros over System::Call.
;
; An ANSI installer (Target x86-ansi) calls the narrow forms with ANSI text (type m), a Unicode
; installer (x86-unicode, amd64-unicode) the wide forms, CountDirW and so on, with UTF-16 text
; (type w): NSIS_UNICODE chooses, so that a path or name outside the ANSI code page reaches the
; library whole. The 32-bit DLL (x86\setupkit.dll) goes into 32-bit installers, the 64-bit one
; (x64\setupkit.dll) into amd64-unicode ones. Every call carries ?c: the exports are cdecl.
;
;   !include "path\to\nsis\setupkit.nsh"
;   Section
;     InitPluginsDir
;     SetOutPath "$PLUGINSDIR"
;     File "path\to\x86\setupkit.dll"
;     StrCpy $8 "$PLUGINSDIR\setupkit.dll"
;     ${SetupKit_GetHostName} $8 $0 $1                 ; $0 the result, $1 the host name
;     ${SetupKit_IsHttpRunning} $8 "127.0.0.1" 8080 $0
;     ${SetupKit_CountDir} $8 "$INSTDIR\paths.txt" $0
;     ${SetupKit_ListNew} $2                           ; the list for mergefiles
;     ${SetupKit_ListAdd} $2 "Gamma"
;     ${SetupKit_ListAdd} $2 "delta"
;     ${SetupKit_MergeFiles} $8 $2 "$INSTDIR\lines.txt" $0
;     ${SetupKit_ListFree} $2
;     ${SetupKit_GetServerDependents} $8 "RpcSs" $0 $1 ; $1 the names joined by ";", or the
;                                                      ; system's message with -1
;     ${SetupKit_Unload} $8                            ; before the DLL is deleted
;   SectionEnd
;
; The first argument is the DLL's path; the last ones are the variables that receive the
; result (and the text). The results are the exports' (include\setupkit.h). A missing export
; or DLL gives "error" as the result. Output text gets a buffer of NSIS_MAX_STRLEN characters,
; and that is the size passed. sk_getServerDependents ends the installer's process when the
; service manager cannot be opened: call it from an elevated installer only (RequestExecutionLevel
; admin), or use the plug-in nsSetupKit.dll, which gives -1 there.
;
; The list: ${SetupKit_ListNew} makes an empty list (the head, lstHead or lstHeadW),
; ${SetupKit_ListAdd} appends a string in a block of the string's own length (StrLen counts
; the installer's characters: bytes in an ANSI installer, UTF-16 units in a Unicode one, as the
; block's size counts them), and ${SetupKit_ListFree} frees the head, the nodes and the
; strings. The head's pLast field, which the library does not read, holds the last node.
;
; In an uninstaller, !define SETUPKIT_UNINSTALL before the !include, which adds the
; uninstaller's copies of the list functions.

!ifndef SETUPKIT_NSH_INCLUDED
!define SETUPKIT_NSH_INCLUDED

!ifdef NSIS_UNICODE
  !define _SETUPKIT_W "W"
  !define _SETUPKIT_T "w"
!else
  !define _SETUPKIT_W ""
  !define _SETUPKIT_T "m"
!endif

!macro SetupKit_GetHostName DLL RESULT NAME
  System::Call '${DLL}::sk_gethostname${_SETUPKIT_W}(${_SETUPKIT_T} .s, i ${NSIS_MAX_STRLEN}) i .s ?c'
  Pop ${RESULT}
  Pop ${NAME}
!macroend
!define SetupKit_GetHostName "!insertmacro SetupKit_GetHostName"

!macro SetupKit_IsHttpRunning DLL HOST PORT RESULT
  Push "${PORT}"
  Push "${HOST}"
  System::Call '${DLL}::IsHttpRunning${_SETUPKIT_W}(${_SETUPKIT_T} s, i s) i .s ?c'
  Pop ${RESULT}
!macroend
!define SetupKit_IsHttpRunning "!insertmacro SetupKit_IsHttpRunning"

!macro SetupKit_CountDir DLL FILE RESULT
  Push "${FILE}"
  System::Call '${DLL}::CountDir${_SETUPKIT_W}(${_SETUPKIT_T} s) i .s ?c'
  Pop ${RESULT}
!macroend
!define SetupKit_CountDir "!insertmacro SetupKit_CountDir"

!macro SetupKit_MergeFiles DLL LIST FILE RESULT
  Push "${FILE}"
  Push "${LIST}"
  System::Call '${DLL}::mergefiles${_SETUPKIT_W}(p s, ${_SETUPKIT_T} s) i .s ?c'
  Pop ${RESULT}
!macroend
!define SetupKit_MergeFiles "!insertmacro SetupKit_MergeFiles"

!macro SetupKit_GetServerDependents DLL SERVICE RESULT TEXT
  Push "${SERVICE}"
  System::Call '${DLL}::sk_getServerDependents${_SETUPKIT_W}(${_SETUPKIT_T} s, ${_SETUPKIT_T} .s, i ${NSIS_MAX_STRLEN}) i .s ?c'
  Pop ${RESULT}
  Pop ${TEXT}
!macroend
!define SetupKit_GetServerDependents "!insertmacro SetupKit_GetServerDependents"

; Frees the DLL that the calls above loaded, so that its file can be deleted.
!macro SetupKit_Unload DLL
  Push "${DLL}"
  System::Call 'kernel32::GetModuleHandle(t s) p .s'
  System::Call 'kernel32::FreeLibrary(p s)'
!macroend
!define SetupKit_Unload "!insertmacro SetupKit_Unload"

; The list for mergefiles. LIST is the variable that holds the head's address.
!macro SetupKit_ListNew LIST
  System::Call '*(i 0, i 0, p 0, p 0) p .s'
  Pop ${LIST}
!macroend
!define SetupKit_ListNew "!insertmacro SetupKit_ListNew"

!macro SetupKit_ListAdd LIST TEXT
  Push "${LIST}"
  Push "${TEXT}"
  !ifdef __UNINSTALL__
    Call un._SetupKit_ListAdd
  !else
    Call _SetupKit_ListAdd
  !endif
!macroend
!define SetupKit_ListAdd "!insertmacro SetupKit_ListAdd"

!macro SetupKit_ListFree LIST
  Push "${LIST}"
  !ifdef __UNINSTALL__
    Call un._SetupKit_ListFree
  !else
    Call _SetupKit_ListFree
  !endif
!macroend
!define SetupKit_ListFree "!insertmacro SetupKit_ListFree"

!macro _SetupKit_ListFunctions UN
  ; Stack: the text, then the head. A node {string, ptr} for the text in a block of its own
  ; length, appended after the head's last node.
  Function ${UN}_SetupKit_ListAdd
    Exch $0          ; the text
    Exch
    Exch $1          ; the head
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    StrLen $2 $0
    IntOp $2 $2 + 1
    System::Call '*(&${_SETUPKIT_T}$2 r0) p .r3'
    System::Call '*(p r3, p 0) p .r4'
    System::Call '*$1(i .r2, i, p .r5, p .r6)'   ; count, the first node, the last node
    IntCmp $2 0 first
      System::Call '*$6(p, p r4)'               ; after the last node
      Goto counted
    first:
      StrCpy $5 $4
    counted:
    IntOp $2 $2 + 1
    System::Call '*$1(i r2, i 0, p r5, p r4)'
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd

  ; Stack: the head. Frees every node, its string and the head.
  Function ${UN}_SetupKit_ListFree
    Exch $0          ; the head
    Push $1
    Push $2
    System::Call '*$0(i, i, p .r1)'
    System::Free $0
    next:
      StrCmp $1 0 done
      System::Call '*$1(p .r2, p .r0)'
      System::Free $2
      System::Free $1
      StrCpy $1 $0
      Goto next
    done:
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd
!macroend

!insertmacro _SetupKit_ListFunctions ""
!ifdef SETUPKIT_UNINSTALL
  !insertmacro _SetupKit_ListFunctions "un."
!endif

!endif
