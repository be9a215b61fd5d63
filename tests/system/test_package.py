"""The Debian package: built from the build folder, unpacked and started from
there as an installed program would be, and checked by Debian's tools."""
import re
import shutil
import subprocess

import pytest

from korvel_client import build_dir

pytestmark = pytest.mark.skipif(build_dir() is None, reason="KORVEL_BUILD is not set")


@pytest.fixture(scope="module")
def package():
    built = subprocess.run(
        ["cpack", "-G", "DEB"], cwd=build_dir(), capture_output=True, text=True, timeout=600
    )
    assert built.returncode == 0, built.stdout + built.stderr
    m = re.search(r"package: (\S+\.deb) generated", built.stdout)
    assert m, built.stdout
    return m.group(1)


def test_package_name_contents_and_checks(package, tmp_path):
    assert re.search(r"/korvel_8\.0\.0_[a-z0-9]+\.deb$", package), package
    fields = subprocess.run(
        ["dpkg-deb", "-f", package, "Package", "Version", "Depends"],
        capture_output=True, text=True, check=True,
    ).stdout
    assert "Package: korvel" in fields and "Version: 8.0.0" in fields
    assert "libc6" in fields, "shared-library dependencies are computed"
    # The window's libraries are loaded only when a window opens, from a
    # module inside the program: the package must still depend on them.
    for library in ["libgtk-3-0", "libwebkit2gtk-4.1-0"]:
        assert library in fields, f"{library} missing from {fields}"

    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", package, str(root)], check=True)
    for path in [
        "usr/bin/korvel",
        "usr/bin/scpi-sim",
        "usr/share/applications/korvel.desktop",
        "usr/share/metainfo/example.railmond.korvel.metainfo.xml",
        "usr/share/man/man1/korvel.1.gz",
        "usr/share/icons/hicolor/48x48/apps/korvel.png",
        "usr/share/doc/korvel/copyright",
    ]:
        assert (root / path).is_file(), path

    checks = [
        ["desktop-file-validate", str(root / "usr/share/applications/korvel.desktop")],
        ["appstreamcli", "validate", "--no-net",
         str(root / "usr/share/metainfo/example.railmond.korvel.metainfo.xml")],
        ["lintian", "--allow-root", "--fail-on", "error", package],
    ]
    for command in checks:
        if shutil.which(command[0]) is None:
            pytest.fail(f"{command[0]} is not installed (scripts/install-deps brings it)")
        done = subprocess.run(command, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, f"{command}:\n{done.stdout}{done.stderr}"


def test_installed_program_keeps_its_files_in_the_users_data_folder(package, tmp_path, start_korvel):
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", package, str(root)], check=True)
    exe = root / "usr/bin/korvel"
    version = subprocess.run([str(exe), "--version"], capture_output=True, text=True, timeout=20)
    assert version.stdout == "8.0.0\n"

    data = tmp_path / "data"
    folder = data / "korvel"
    folder.mkdir(parents=True)
    (folder / "config.yaml").write_text("demo: true\n", encoding="utf-8")
    korvel = start_korvel(
        command=[str(exe), "--ui", "none"],
        env={"KORVEL_HOME": "", "XDG_DATA_HOME": str(data)},
    )
    korvel.wait_state(lambda s: s["state"] == "connected", 15, "the simulated supply")
    assert (folder / "devices" / "SCPI_HMP4040.yaml").is_file()
    assert (folder / "scpi_data_demo.db").is_file()
    assert not (root / "usr/bin/config.yaml").exists()
    assert not (root / "usr/bin/devices").exists()
    status, page = korvel.request("GET", "/")
    assert status == 200 and "<html" in page.lower()
