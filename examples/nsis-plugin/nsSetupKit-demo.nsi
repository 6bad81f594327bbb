; An installer that calls every command of the nsSetupKit plug-in and writes what each one
; pushed to a text file, one line per call: NAME=RESULT|TEXT.
;
;   makensis -DSK_TARGET=x86-unicode -DRESULTS=C:\results.txt nsSetupKit-demo.nsi
;
; Every value below can be set with -D. SK_TARGET is the flavour, x86-ansi, x86-unicode or
; amd64-unicode. The plug-in and its header come from NSIS's own folder, where the release's
; NSIS zip unpacks (Plugins\<flavour>\nsSetupKit.dll, Include\nsSetupKit.nsh); PLUGINS names
; another folder laid out like NSIS's Plugins folder, with the header in the Include folder
; beside it (as a build tree has them).
;
; A command takes its arguments in the script's order and pushes the result last, so the
; first Pop gives the result. GetHostName and GetServerDependents push a text under it.

!ifndef SK_TARGET
  !define SK_TARGET x86-unicode
!endif
Target ${SK_TARGET}

!ifdef PLUGINS
  !addplugindir /${SK_TARGET} "${PLUGINS}\${SK_TARGET}"
  !addincludedir "${PLUGINS}\..\Include"
!endif
; The commands as macros that pop into the variables named.
!include nsSetupKit.nsh

!ifndef OUTFILE
  !define OUTFILE "nsSetupKit-demo.exe"
!endif
!ifndef RESULTS
  !define RESULTS "$TEMP\nsSetupKit-demo.txt"
!endif
; IsHttpRunning takes IPv4 only: an address, or a name that resolves to one (not "localhost",
; which may resolve to ::1 first). The port is a decimal number, 0 to 65535.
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

Name "nsSetupKit demo"
OutFile "${OUTFILE}"
; GetServerDependents opens the service manager with all access rights: the installer must run
; elevated. When the manager cannot be opened, it gives -1 with the system's message.
RequestExecutionLevel admin
SilentInstall silent
ShowInstDetails nevershow

Section
  ClearErrors
  FileOpen $9 "${RESULTS}" w
  IfErrors 0 +2
    Abort "cannot write ${RESULTS}"

  ; A value of the script's own, under everything the commands take and give: each command
  ; pops only its own arguments, so it is still there at the end.
  Push "mine"

  ; The host name, as long as the installer's strings allow (NSIS_MAX_STRLEN characters).
  ${nsSetupKit_GetHostName} $0 $1
  FileWrite $9 "GetHostName=$0|$1$\r$\n"

  ; Blocks for about a second when a server answers, up to 46 seconds plus the connection
  ; attempt when a peer stays silent.
  ${nsSetupKit_IsHttpRunning} "${HTTP_HOST}" ${HTTP_PORT} $0
  FileWrite $9 "IsHttpRunning=$0|$\r$\n"

  ${nsSetupKit_CountDir} "${PATH_LIST}" $0
  FileWrite $9 "CountDir=$0|$\r$\n"

  ; The strings to merge follow the file, up to /END (which the macro adds); the plug-in builds
  ; the list.
  ${nsSetupKit_MergeFiles} "${LINE_SET}" '"Gamma" "delta"' $0
  FileWrite $9 "MergeFiles=$0|$\r$\n"

  ; The active direct dependents joined by ";", or the system's message with -1.
  ${nsSetupKit_GetServerDependents} "${SERVICE}" $0 $1
  FileWrite $9 "GetServerDependents=$0|$1$\r$\n"

  Pop $0
  FileWrite $9 "stack=$0|$\r$\n"

  ; NSIS frees the plug-in after each call (it registers no callback), so its file in
  ; $PLUGINSDIR can be deleted.
  ClearErrors
  Delete "$PLUGINSDIR\nsSetupKit.dll"
  IfErrors 0 +3
    FileWrite $9 "unloaded=0|$\r$\n"
    Goto +2
    FileWrite $9 "unloaded=1|$\r$\n"
  FileClose $9
SectionEnd
