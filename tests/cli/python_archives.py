"""Archives made by Python's zipfile for the command-line tests, in memory."""
import io
import zipfile


class _StreamOnly(io.RawIOBase):
    """A target that cannot seek: zipfile then gives every entry a data descriptor."""

    def __init__(self, out):
        super().__init__()
        self._out = out

    def writable(self):
        return True

    def write(self, b):
        return self._out.write(b)


def zipfile_bytes(add_members, streamed=False):
    """The bytes of an archive whose members add_members(archive) writes; with data
    descriptors (and zeros in the local headers' CRC and sizes) when streamed."""
    out = io.BytesIO()
    with zipfile.ZipFile(_StreamOnly(out) if streamed else out, "w") as archive:
        add_members(archive)
    return out.getvalue()
