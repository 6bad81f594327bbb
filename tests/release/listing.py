"""What the two release zips hold: every file, by its path in the zip. The one list that the
listing test compares with; a folder that ships more adds its files here."""

# setupkit-<version>-windows.zip
WINDOWS = [
    "README.md",
    "CHANGELOG.md",
    "setupkit.def",
    "include/setupkit.h",
    "inno/setupkit.iss",
    "x86/setupkit.dll",
    "x86/sysedition.exe",
    "x86/skcall.exe",
    "x64/setupkit.dll",
    "x64/sysedition.exe",
    "x64/skcall.exe",
    "lib/x86/setupkit.lib",
    "lib/x86/libsetupkit.dll.a",
    "lib/x64/setupkit.lib",
    "lib/x64/libsetupkit.dll.a",
    "examples/nsis/setupkit-demo.nsi",
    "examples/inno/setupkit-demo.iss",
    "msi/setupkit-demo.wxs",
    "msi/setupkit.wxi",
    "msi/x86/setupkitca.dll",
    "msi/x64/setupkitca.dll",
]

# nsSetupKit-<version>-nsis.zip, laid out like NSIS's own folder
NSIS = [
    "Plugins/x86-ansi/nsSetupKit.dll",
    "Plugins/x86-unicode/nsSetupKit.dll",
    "Plugins/amd64-unicode/nsSetupKit.dll",
    "Include/nsSetupKit.nsh",
    "Examples/nsSetupKit/nsSetupKit-demo.nsi",
    "Docs/nsSetupKit/README.md",
    "Docs/nsSetupKit/CHANGELOG.md",
]

# The Windows binaries among them, and the system DLLs that each may import: custom actions
# of the Windows Installer (setupkitca.dll) may import msi.dll as well.
SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "ws2_32.dll", "msvcrt.dll"}
CUSTOM_ACTION_DLLS = SYSTEM_DLLS | {"msi.dll"}
MAX_SIZE = 64 * 1024


def binaries(names):
    return [n for n in names if n.endswith((".dll", ".exe"))]


def allowed_imports(name):
    return CUSTOM_ACTION_DLLS if name.rsplit("/", 1)[-1] == "setupkitca.dll" else SYSTEM_DLLS
