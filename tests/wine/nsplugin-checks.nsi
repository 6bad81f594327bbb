; The plug-in used wrongly and at its edges, for the tests: each case starts on an empty stack,
; records the result, the text (when the command pushes one), the error flag and whatever the
; stack holds after the results were popped, as one line CASE=RESULT|TEXT|ERROR|REST, where
; REST lists the leftover entries top first, each in brackets.
;
;   makensis -INPUTCHARSET UTF8 -DSK_TARGET=... -DPLUGINS=... -DOUTFILE=... -DRESULTS=...
;            -DWORK=... -DCLOSED_PORT=... nsplugin-checks.nsi

Target ${SK_TARGET}
!addplugindir /${SK_TARGET} "${PLUGINS}\${SK_TARGET}"

Name "nsSetupKit checks"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SilentInstall silent

; $2: the error flag as the command left it.
!macro Flag
  StrCpy $2 0
  IfErrors 0 +2
    StrCpy $2 1
!macroend

; Pops what is left into $3 and writes the case's line.
!macro Record CASE
  StrCpy $3 ""
  ClearErrors
  rest_${CASE}:
    Pop $4
    IfErrors done_${CASE}
    StrCpy $3 "$3[$4]"
    Goto rest_${CASE}
  done_${CASE}:
  FileWrite $9 "${CASE}=$0|$1|$2|$3$\r$\n"
!macroend

; A command that pushes the result alone.
!macro One CASE
  !insertmacro Flag
  Pop $0
  StrCpy $1 ""
  !insertmacro Record ${CASE}
!macroend

; A command that pushes a text, then the result.
!macro Two CASE
  !insertmacro Flag
  Pop $0
  Pop $1
  !insertmacro Record ${CASE}
!macroend

Section
  ClearErrors
  FileOpen $9 "${RESULTS}" w
  IfErrors 0 +2
    Abort "cannot write ${RESULTS}"

  ; Arguments missing on an empty stack.
  ClearErrors
  nsSetupKit::CountDir
  !insertmacro One countdir_no_file
  ClearErrors
  nsSetupKit::IsHttpRunning
  !insertmacro One http_no_args
  ClearErrors
  nsSetupKit::IsHttpRunning "127.0.0.1"
  !insertmacro One http_no_port
  ClearErrors
  nsSetupKit::MergeFiles
  !insertmacro One merge_no_args
  ClearErrors
  nsSetupKit::MergeFiles /END
  !insertmacro One merge_no_file
  ClearErrors
  nsSetupKit::GetServerDependents
  !insertmacro Two servdep_no_name

  ; Ports that are not a number from 0 to 65535: both arguments are taken.
  ClearErrors
  nsSetupKit::IsHttpRunning "127.0.0.1" "http"
  !insertmacro One port_word
  ClearErrors
  nsSetupKit::IsHttpRunning "127.0.0.1" "65536"
  !insertmacro One port_too_big
  ClearErrors
  nsSetupKit::IsHttpRunning "127.0.0.1" ""
  !insertmacro One port_empty
  ClearErrors
  nsSetupKit::IsHttpRunning "127.0.0.1" "-1"
  !insertmacro One port_negative
  ClearErrors
  nsSetupKit::IsHttpRunning "127.0.0.1" "80x"
  !insertmacro One port_trailing
  ; A port that is a number, with nothing listening there: the export's own failure, and the
  ; error flag left alone.
  ClearErrors
  nsSetupKit::IsHttpRunning "127.0.0.1" "${CLOSED_PORT}"
  !insertmacro One port_closed

  ; A list without its end mark: nothing is taken.
  ClearErrors
  nsSetupKit::MergeFiles "${WORK}\lines.txt" "one" "two"
  !insertmacro One merge_no_end
  ; The list ends at the first /END: a /END of the script's own below it stays.
  ClearErrors
  Push "/END"
  Push "below"
  nsSetupKit::MergeFiles "${WORK}\lines.txt" "one" "two" /END
  !insertmacro One merge_first_end
  ; An empty list: the file's lines alone, sorted.
  ClearErrors
  nsSetupKit::MergeFiles "${WORK}\empty-list.txt" /END
  !insertmacro One merge_empty_list

  ; Values of the script's own under the arguments of each command.
  ClearErrors
  Push "mine"
  nsSetupKit::CountDir "${WORK}\paths.txt"
  !insertmacro One countdir_on_mine
  ClearErrors
  Push "mine"
  nsSetupKit::GetServerDependents "NoSuchService"
  !insertmacro Two servdep_on_mine
  ClearErrors
  Push "mine"
  nsSetupKit::GetHostName
  !insertmacro Two hostname_on_mine

!if ${NSIS_CHAR_SIZE} > 1
  ; Paths outside the ANSI code page reach their files in the Unicode flavours.
  ClearErrors
  nsSetupKit::CountDir "${WORK}\ΩЖ漢\paths.txt"
  !insertmacro One countdir_wide
  ClearErrors
  nsSetupKit::MergeFiles "${WORK}\ΩЖ漢\lines.txt" "Zeta" /END
  !insertmacro One merge_wide
  ; A service of the test prefix named outside the code page (winelib.OUTSIDE_SERVICE).
  ClearErrors
  nsSetupKit::GetServerDependents "ΩЖ漢-sk"
  !insertmacro Two servdep_wide
!endif

  FileClose $9
SectionEnd
