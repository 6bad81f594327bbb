; nsSetupKit.nsh: the commands of the nsSetupKit plug-in as macros that pop the result, and the
; text where a command gives one, into variables that you name. With the release unpacked
; into NSIS's folder (Plugins\<flavour>\nsSetupKit.dll, Include\nsSetupKit.nsh):
;
;   !include nsSetupKit.nsh
;   ${nsSetupKit_GetHostName} $0 $1            ; $0 the result, $1 the host name
;   ${nsSetupKit_IsHttpRunning} "127.0.0.1" 8080 $0
;   ${nsSetupKit_CountDir} "$INSTDIR\paths.txt" $0
;   ${nsSetupKit_MergeFiles} "$INSTDIR\lines.txt" '"Gamma" "delta"' $0
;   ${nsSetupKit_GetServerDependents} "RpcSs" $0 $1
;
; The results are the exports' (the README and setupkit.h list them); -100 and the error flag
; mean bad use of a command. MergeFiles takes its strings as one argument of quoted strings,
; which the macro hands on before the /END that ends the list. GetServerDependents needs
; RequestExecutionLevel admin; when the service manager cannot be opened it gives -1 with the
; system's message, and the installer goes on.

!ifndef NSSETUPKIT_NSH
!define NSSETUPKIT_NSH

!macro nsSetupKit_GetHostName RESULT NAME
  nsSetupKit::GetHostName
  Pop ${RESULT}
  Pop ${NAME}
!macroend
!define nsSetupKit_GetHostName "!insertmacro nsSetupKit_GetHostName"

!macro nsSetupKit_IsHttpRunning HOST PORT RESULT
  nsSetupKit::IsHttpRunning "${HOST}" "${PORT}"
  Pop ${RESULT}
!macroend
!define nsSetupKit_IsHttpRunning "!insertmacro nsSetupKit_IsHttpRunning"

!macro nsSetupKit_CountDir FILE RESULT
  nsSetupKit::CountDir "${FILE}"
  Pop ${RESULT}
!macroend
!define nsSetupKit_CountDir "!insertmacro nsSetupKit_CountDir"

!macro nsSetupKit_MergeFiles FILE STRINGS RESULT
  nsSetupKit::MergeFiles "${FILE}" ${STRINGS} /END
  Pop ${RESULT}
!macroend
!define nsSetupKit_MergeFiles "!insertmacro nsSetupKit_MergeFiles"

!macro nsSetupKit_GetServerDependents SERVICE RESULT TEXT
  nsSetupKit::GetServerDependents "${SERVICE}"
  Pop ${RESULT}
  Pop ${TEXT}
!macroend
!define nsSetupKit_GetServerDependents "!insertmacro nsSetupKit_GetServerDependents"

!endif
