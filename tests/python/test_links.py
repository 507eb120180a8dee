"""The extension links no windowing library: its NEEDED entries."""

import os
import re
import subprocess


def test_no_windowing_library_is_needed():
    dynamic = subprocess.run(["readelf", "-d", os.environ["SKINMARK_EXTENSION"]],
                             capture_output=True, text=True, check=True).stdout
    needed = re.findall(r"\(NEEDED\).*\[(.+)\]", dynamic)
    assert "libskinmark_fast.so.0" in needed
    assert [n for n in needed if re.match(r"libopencv_highgui|libQt|libX11|libxcb", n)] == []
