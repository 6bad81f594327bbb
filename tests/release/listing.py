"""What the release zips hold: every file, by its path under the zip's folder (release.zip_folder).
The one list that the listing test compares with; a folder that ships more adds its files here."""

# setupkit-<version>-windows.zip, in setupkit-<version>/
WINDOWS = [
    "README.md",
    "REFERENCE.md",
    "LICENSE",
    "CHANGELOG.md",
    "setupkit.def",
    "include/setupkit.h",
    "inno/setupkit.iss",
    "nsis/setupkit.nsh",
    "lib/cmake/setupkit/setupkitConfig.cmake",
    "lib/cmake/setupkit/setupkitConfigVersion.cmake",
    "lib/x86/pkgconfig/setupkit.pc",
    "lib/x64/pkgconfig/setupkit.pc",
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
    "Docs/nsSetupKit/REFERENCE.md",
    "Docs/nsSetupKit/LICENSE",
    "Docs/nsSetupKit/CHANGELOG.md",
]

# Each zip's guide, the user's first page.
GUIDES = {"windows": "README.md", "nsis": "Docs/nsSetupKit/README.md"}

# The Windows binaries among them, and the system DLLs that each may import: custom actions
# of the Windows Installer (setupkitca.dll) may import msi.dll as well.
SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "ws2_32.dll", "msvcrt.dll"}
CUSTOM_ACTION_DLLS = SYSTEM_DLLS | {"msi.dll"}
MAX_SIZE = 64 * 1024


def binaries(names):
    return [n for n in names if n.endswith((".dll", ".exe"))]


def pdb(name):
    """The path of the PDB of the binary NAME in setupkit-<version>-symbols.zip."""
    return name.rsplit(".", 1)[0] + ".pdb"


# setupkit-<version>-symbols.zip, in setupkit-<version>-symbols/: a PDB for every binary of the
# other two, at the binary's path.
SYMBOLS = [pdb(n) for n in binaries(WINDOWS) + binaries(NSIS)]


def allowed_imports(name):
    return CUSTOM_ACTION_DLLS if name.rsplit("/", 1)[-1] == "setupkitca.dll" else SYSTEM_DLLS
