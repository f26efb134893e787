; The Windows installer of 图书管理系统.  tools/make-windows-package builds it:
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.0 -DSTAGE=DIR -DPROGRAMS=DIR.nsh
;            -DICON=library.ico -DOUTFILE=library-1.0.0-setup.exe library.nsi
;
; STAGE holds the programs, 使用说明.html (the guide's page, installed as
; guide.html) and LICENSE.txt (the licence, shown on its page and installed
; beside the programs); PROGRAMS defines the macros LIBRARY_INSTALL_PROGRAMS
; and LIBRARY_REMOVE_PROGRAMS, which install and remove exactly the programs
; of the build; ICON is the programs' icon.
;
; It installs for the user who runs it, into that user's own programs folder
; (%LOCALAPPDATA%\Programs\library, or the folder an earlier installation
; chose), and never asks for administrator rights.  Run elevated it refuses:
; an elevation with another account's password would put the entries and the
; data folder into that account's profile.  The shortcuts and the data
; folder are the user's: the programs keep their data in the working
; directory, and every entry starts them in the data folder.  The
; uninstaller removes the programs and leaves the data folder and its files
; alone.  /S installs or uninstalls silently.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh
!include "${PROGRAMS}"

!define PRODUCT "图书管理系统"
!define PUBLISHER "图书管理系统的作者"
; The programs' folder has a plain ASCII name: a shortcut also records its
; target in the ANSI code page, and a reader of shortcuts that goes by that
; copy (Wine does, when its code page is not 936) finds no program behind a
; Chinese folder name.
!define PROGRAM_FOLDER "library"
!define DATA_FOLDER "图书管理系统数据"
!define PASSWORD_ENTRY "设置管理员密码"
!define GUIDE "使用说明"
; The guide's page in the programs' folder, under an ASCII name for the same
; reason; its Start-menu entry is named "使用说明".
!define GUIDE_PAGE "guide.html"
!define IMPORT_READERS "导入读者名单"
!define IMPORT_BOOKS "导入图书清单"
!define BACKUP_ENTRY "备份数据到U盘…"
!define RESTORE_ENTRY "恢复数据…"
!define BACKUPS_FOLDER_ENTRY "打开备份文件夹"
; The folder of the snapshots the library program writes every day.
!define BACKUPS_FOLDER "备份"
; Where the installer notes the data folder and its own folder, for the
; uninstaller, the next installation and anyone who looks for them.
!define SETTINGS_KEY "Software\library"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\library"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} ${VERSION} 安装程序"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Copyright (c) ${PUBLISHER}，MIT 许可证"

; The user's own programs folder, unless an earlier installation noted
; another (/D=FOLDER on the command line comes before both).
InstallDir "$LOCALAPPDATA\Programs\${PROGRAM_FOLDER}"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallFolder"

Var DataFolder

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The guide is a page: Windows opens it in the browser.
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\${GUIDE_PAGE}"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "查看使用说明"
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "将删除图书管理系统的程序和开始菜单中的项目。$\r$\n$\r$\n\
数据文件夹 $DataFolder 会保留，其中的图书、读者和借阅数据都不会删除；以后再安装图书管理系统，数据还在。"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; The token holds the Administrators group only when the program runs
; elevated (or as an administrator without UAC).
!macro IS_ADMIN result
  UserInfo::GetAccountType
  Pop ${result}
!macroend

; ${result} is "yes" when ${path} lies inside ${folder}.
!macro IS_INSIDE result path folder
  StrLen ${result} "${folder}\"
  StrCpy ${result} "${path}\" ${result}
  ${If} ${result} == "${folder}\"
    StrCpy ${result} "yes"
  ${Else}
    StrCpy ${result} "no"
  ${EndIf}
!macroend

Function .onInit
  SetShellVarContext current
  !insertmacro IS_ADMIN $0
  ${If} $0 == "Admin"
    MessageBox MB_OK|MB_ICONSTOP "请不要以管理员身份运行安装程序。" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}

  ; An installation of the older installer, run as administrator, sits in
  ; Program Files, and only an administrator can remove it.  Its uninstaller
  ; also removes this user's Start-menu entries, whichever copy they start.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${AndIf} ${FileExists} "$PROGRAMFILES64\${PROGRAM_FOLDER}\library.exe"
    StrCpy $0 "$PROGRAMFILES64\${PROGRAM_FOLDER}"
  ${EndIf}
  ${If} $0 != ""
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "$0 中还有以前以管理员身份安装的图书管理系统。$\r$\n$\r$\n\
最好先删除它：打开这个文件夹，右击 uninstall.exe，选择“以管理员身份运行”（数据文件夹中的数据不会删除），然后再运行本安装程序。$\r$\n$\r$\n\
如果现在继续安装，以后删除旧版本时开始菜单中的项目也会被删除，那时再运行一次本安装程序即可。$\r$\n$\r$\n\
现在继续安装吗？" /SD IDYES IDYES keep_going
    SetErrorLevel 3
    Abort
    keep_going:
  ${EndIf}
FunctionEnd

; Folders a user cannot write to without administrator rights are no
; choice: the page's "安装" stays disabled for them.
Function .onVerifyInstDir
  !insertmacro IS_INSIDE $0 $INSTDIR $PROGRAMFILES
  StrCmp $0 "yes" 0 +2
    Abort
  !insertmacro IS_INSIDE $0 $INSTDIR $PROGRAMFILES64
  StrCmp $0 "yes" 0 +2
    Abort
  !insertmacro IS_INSIDE $0 $INSTDIR $WINDIR
  StrCmp $0 "yes" 0 +2
    Abort
FunctionEnd

Section
  SetOutPath "$INSTDIR"
  !insertmacro LIBRARY_INSTALL_PROGRAMS
  File "/oname=${GUIDE_PAGE}" "${STAGE}/${GUIDE}.html"
  ; Earlier versions had the guide as text.
  Delete "$INSTDIR\${GUIDE}.txt"
  File "${STAGE}/LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${SETTINGS_KEY}" "InstallFolder" "$INSTDIR"

  StrCpy $DataFolder "$DOCUMENTS\${DATA_FOLDER}"
  CreateDirectory "$DataFolder"
  WriteRegStr HKCU "${SETTINGS_KEY}" "DataFolder" "$DataFolder"

  ; A shortcut's working folder is the output path when it is made.
  SetOutPath "$DataFolder"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\library.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PASSWORD_ENTRY}.lnk" "$INSTDIR\library-passwd.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${GUIDE}.lnk" "$INSTDIR\${GUIDE_PAGE}"
!if /FileExists "${STAGE}/library-data.exe"
  ; Each export writes a workbook, which keeps every text as typed, and
  ; opens it with the program Windows has for .xlsx files (without one,
  ; library-data says where the file is).
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\导出图书清单.lnk" "$INSTDIR\library-data.exe" \
    "export books --output 图书.xlsx --open"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\导出读者名单.lnk" "$INSTDIR\library-data.exe" \
    "export readers --output 读者.xlsx --open"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\导出借阅记录.lnk" "$INSTDIR\library-data.exe" \
    "export loans --output 借阅.xlsx --open"
  ; The settings in force (the capacity among them); the window stays open
  ; until a key is pressed.
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\查看设置.lnk" "$INSTDIR\library-data.exe" "config --wait"
  ; A file dropped onto these in Explorer comes as the last argument; the
  ; window stays open with the import's report until a key is pressed.
  CreateShortCut "$DataFolder\${IMPORT_READERS}.lnk" "$INSTDIR\library-data.exe" \
    "import readers --wait"
  CreateShortCut "$DataFolder\${IMPORT_BOOKS}.lnk" "$INSTDIR\library-data.exe" \
    "import books --wait"
  ; A folder chooser, then the copy; the numbered list of snapshots, a
  ; number and Y; each window stays with its report until a key is pressed.
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${BACKUP_ENTRY}.lnk" "$INSTDIR\library-data.exe" \
    "backup --choose --wait"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${RESTORE_ENTRY}.lnk" "$INSTDIR\library-data.exe" \
    "restore --choose --wait"
!endif
  ; Made here so that the entry opens a folder before the first snapshot.
  CreateDirectory "$DataFolder\${BACKUPS_FOLDER}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${BACKUPS_FOLDER_ENTRY}.lnk" "$DataFolder\${BACKUPS_FOLDER}"
  SetOutPath "$INSTDIR"

  ; The user's entry in Windows' list of installed programs (设置 → 应用,
  ; the Control Panel's 程序和功能).
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\library.exe,0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetShellVarContext current
  ; For the confirmation page, which names the folder that stays.
  ReadRegStr $DataFolder HKCU "${SETTINGS_KEY}" "DataFolder"
  ${If} $DataFolder == ""
    StrCpy $DataFolder "$DOCUMENTS\${DATA_FOLDER}"
  ${EndIf}
FunctionEnd

Section Uninstall
  !insertmacro LIBRARY_REMOVE_PROGRAMS
  Delete "$INSTDIR\${GUIDE_PAGE}"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PASSWORD_ENTRY}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${GUIDE}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\导出图书清单.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\导出读者名单.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\导出借阅记录.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\查看设置.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${BACKUP_ENTRY}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${RESTORE_ENTRY}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${BACKUPS_FOLDER_ENTRY}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  ; The data folder stays with everything the user keeps in it; only the
  ; installer's own shortcuts, which would point at nothing, go.
  Delete "$DataFolder\${IMPORT_READERS}.lnk"
  Delete "$DataFolder\${IMPORT_BOOKS}.lnk"
  DeleteRegKey HKCU "${SETTINGS_KEY}"

  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
