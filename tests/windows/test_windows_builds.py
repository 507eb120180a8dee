"""The Windows programs as files, skin-detector.exe and skinmark.exe: each a
console program for its machine that needs only DLLs every Windows has, as
read by mingw-w64's objdump. The 32-bit build is checked this way only, as
it cannot run here.

Run by scripts/test-windows (SKINMARK_WINDOWS_BUILD, and
SKINMARK_WINDOWS_I686_BUILD when the 32-bit build was made).
"""

import os
import re
import subprocess

import pytest

BUILDS = [
    ("x86_64", "SKINMARK_WINDOWS_BUILD", "x86_64-w64-mingw32-objdump", "pei-x86-64"),
    ("i686", "SKINMARK_WINDOWS_I686_BUILD", "i686-w64-mingw32-objdump", "pei-i386"),
]

# The system's own DLLs: a program that names another (libstdc++-6.dll,
# libwinpthread-1.dll, zlib1.dll...) would not start on a plain Windows.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
    "ole32.dll", "oleaut32.dll", "shell32.dll", "user32.dll", "ws2_32.dll",
}


PROGRAMS = ["skin-detector.exe", "skinmark.exe"]


@pytest.mark.parametrize("program", PROGRAMS)
@pytest.mark.parametrize("arch,variable,objdump,pe_format", BUILDS, ids=[b[0] for b in BUILDS])
def test_each_program_is_a_console_program_needing_only_system_dlls(arch, variable, objdump,
                                                                     pe_format, program):
    folder = os.environ.get(variable, "")
    if not folder:
        pytest.skip("the %s build was not made (scripts/test-windows)" % arch)
    exe = os.path.join(folder, "bin", program)
    dump = subprocess.run([objdump, "-p", exe], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=True, text=True).stdout
    assert "file format %s" % pe_format in dump
    # Subsystem 3: the Windows character (console) subsystem.
    assert re.search(r"^Subsystem\s+0+3\b", dump, re.M), dump[:2000]
    dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    assert "kernel32.dll" in dlls
    assert dlls <= SYSTEM_DLLS, sorted(dlls - SYSTEM_DLLS)
