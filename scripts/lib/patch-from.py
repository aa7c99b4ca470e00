#!/usr/bin/env python3
"""Checks the earlier full installer of `scripts/release --patch-from` before
anything is built, against the configuration of the release to be made.

  patch-from.py EARLIER_INSTALLER PRODUCT VERSION

PRODUCT and VERSION are the new release's (its uninstall key name and the
version its checked configuration holds). The earlier installer is read the
way patch-contents.py reads it later, with the same refusals: one line
"release: error: ..." on standard error and status 1 for a file that is no
full installer of this product (a patch installer included), another
product, the same version or a newer one. Otherwise prints the earlier
version, which names the patch installer.
"""
import importlib.util
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
_spec = importlib.util.spec_from_file_location("patch_contents", HERE / "patch-contents.py")
patch_contents = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(patch_contents)


def main():
    earlier, product, version = sys.argv[1:4]
    earlier_product, earlier_version, earlier_key = patch_contents.read_installer(earlier)
    key = patch_contents.version_tuple(version, "the configuration")
    # The release has no new installer yet: its configuration stands for it
    # in the comparisons that patch-contents.py makes between the two.
    if earlier_product != product:
        patch_contents.fail(f"{earlier} installs {earlier_product!r}, not {product!r}")
    if earlier_key == key:
        patch_contents.fail(f"{earlier} is the same version ({version}) as this release")
    if earlier_key > key:
        patch_contents.fail(f"{earlier} is version {earlier_version}, newer than {version}")
    print(earlier_version)
    return 0


if __name__ == "__main__":
    sys.exit(main())
