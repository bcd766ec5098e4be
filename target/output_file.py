"""Writes a tool's outputs whole or not at all.

    output_file.write_all([("PlatformPei.ffs", ffs_bytes), ("PlatformPei.fv", fv_bytes)])

Each output goes to a temporary file beside it, and all are renamed into place only once
every one is written: a failed write (a full disk, a missing directory) leaves no half file
and no output without its partner, and the files that were there stay as they were. A path
that is no regular file (a device, a pipe) is written as it is, before any rename. Raises
OSError naming the output that failed.
"""

import os
import tempfile


def write_all(outputs):
    temporary = []
    path = None
    try:
        for path, data in outputs:
            if os.path.exists(path) and not os.path.isfile(path):
                with open(path, "wb") as f:
                    f.write(data)
                continue
            fd, name = tempfile.mkstemp(dir=os.path.dirname(os.path.abspath(path)),
                                        prefix=os.path.basename(path) + ".", suffix=".tmp")
            temporary.append((name, path))
            with os.fdopen(fd, "wb") as f:
                f.write(data)
        for name, path in temporary:
            os.replace(name, path)
        temporary = []
    except OSError as error:
        raise OSError(error.errno, error.strerror, path) from None
    finally:
        for name, _ in temporary:
            try:
                os.unlink(name)
            except OSError:
                pass
