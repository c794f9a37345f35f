#!/usr/bin/env python3
"""Writes the small WAV and AIFF seed files of fuzz/corpus (run by hand; output committed)."""
import math, os, struct

here = os.path.dirname(os.path.abspath(__file__))

def chunk(tag, body):
    pad = b"\0" if len(body) % 2 else b""
    return tag + struct.pack("<I", len(body)) + body + pad

def wav(frames, channels=1, rate=48000, bits=16, tag=1, extra=b"", fmt_extra=b"", gain=1.0):
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits) + fmt_extra
    data = b""
    for i in range(frames):
        x = gain * math.exp(-i / 12.0) * (1 if i % 2 == 0 else -0.5)
        for _ in range(channels):
            if tag == 3 and bits == 64:
                data += struct.pack("<d", x)
            elif tag == 3 or (tag == 0xFFFE and bits == 64):
                data += struct.pack("<d" if bits == 64 else "<f", x)
            elif bits == 16:
                data += struct.pack("<h", int(x * 32000))
            elif bits == 24:
                data += struct.pack("<i", int(x * 8000000))[:3]
            else:
                data += struct.pack("<i", int(x * 2000000000))
    body = b"WAVE" + chunk(b"fmt ", fmt) + extra + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body

def ext80(rate):
    # IEEE 754 80-bit extended, as AIFF stores the sample rate.
    exp = int(math.floor(math.log2(rate)))
    mant = int(rate * 2 ** (63 - exp))
    return struct.pack(">HQ", exp + 16383, mant)

def aiff(frames, channels=1, rate=44100, bits=16):
    data = b""
    for i in range(frames):
        x = math.exp(-i / 10.0) * (1 if i % 2 == 0 else -0.5)
        for _ in range(channels):
            data += struct.pack(">h", int(x * 32000)) if bits == 16 else struct.pack(">i", int(x * 8000000))[1:]
    comm = struct.pack(">hIh", channels, frames, bits) + ext80(rate)
    ssnd = struct.pack(">II", 0, 0) + data
    def c(tag, body):
        return tag + struct.pack(">I", len(body)) + body + (b"\0" if len(body) % 2 else b"")
    body = b"AIFF" + c(b"COMM", comm) + c(b"SSND", ssnd)
    return b"FORM" + struct.pack(">I", len(body)) + body

def write(folder, name, data):
    with open(os.path.join(here, "corpus", folder, name), "wb") as f:
        f.write(data)

wavs = {
    "mono16.wav": wav(64),
    "stereo24.wav": wav(48, channels=2, bits=24, rate=44100),
    "mono32.wav": wav(32, bits=32, rate=96000),
    "float32.wav": wav(40, tag=3, bits=32),
    "list-chunk-odd.wav": wav(20, extra=chunk(b"LIST", b"INFOabc")),
    "extensible.wav": wav(16, tag=0xFFFE, fmt_extra=struct.pack("<HHI", 22, 16, 4) + b"\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"),
    "truncated-data.wav": wav(64)[:70],
    "no-data.wav": b"RIFF" + struct.pack("<I", 28) + b"WAVE" + chunk(b"fmt ", struct.pack("<HHIIHH", 1, 1, 48000, 96000, 2, 16)),
}
for name, data in wavs.items():
    write("fuzz_wav", name, data)
for name in ("mono16.wav", "stereo24.wav", "float32.wav", "truncated-data.wav", "extensible.wav"):
    write("fuzz_user_ir", name, wavs[name])
float_guid = b"\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
write("fuzz_user_ir", "float64.wav", wav(40, tag=3, bits=64, fmt_extra=struct.pack("<H", 0)))
write("fuzz_user_ir", "float64-extensible-stereo.wav",
      wav(24, channels=2, tag=0xFFFE, bits=64, fmt_extra=struct.pack("<HHI", 22, 64, 3) + float_guid))
write("fuzz_user_ir", "silent.wav", wav(8, gain=0.0))
write("fuzz_user_ir", "mono16.aif", aiff(48))
write("fuzz_user_ir", "stereo24.aif", aiff(32, channels=2, bits=24, rate=48000))

# State and preset seeds: real files of the project plus edge cases built from them.
import re, shutil

repo = os.path.dirname(here)

def framed(xml, declared=None, terminate=True):
    body = xml.encode("utf-8") + (b"\0" if terminate else b"")
    size = len(body) if declared is None else declared
    return b"VC2!" + struct.pack("<I", size) + body

def preset_xml(name):
    with open(os.path.join(repo, "assets", "presets", name), "rb") as f:
        data = f.read()
    return data[8:].rstrip(b"\0").decode("utf-8")

def with_values(xml, value):
    return re.sub(r'(<PARAM id="[^"]*" value=")[^"]*(")', lambda m: m.group(1) + value + m.group(2), xml)

base = preset_xml("Factory/Big Delay Boy.kel")
ir_element = ('<kelTAVUserIRState schemaVersion="1" cab1UseUser="1" cab2UseUser="1" cab1UserIndex="2" '
              'cab2UserIndex="7" cab1UserPath="/nonexistent/a.wav" cab2UserPath="relative.wav">'
              '<ir path="/nonexistent/a.wav"/><ir path="relative.wav"/><ir path="/tmp"/><ir path="/dev/null.wav"/>'
              '<ir path=""/></kelTAVUserIRState>')
document = ('<kelTAVPresetDocument currentPresetPath="User/../../x" cleanSnapshotValid="1">'
            '<cleanSnapshot>&lt;KelTavAmpParameters/&gt;</cleanSnapshot></kelTAVPresetDocument>')

shutil.copy(os.path.join(repo, "tests", "data", "state", "session-1.2.0.bin"),
            os.path.join(here, "corpus", "fuzz_state", "session.bin"))
states = {
    "empty.bin": b"",
    "magic-only.bin": b"VC2!",
    "size-beyond-data.bin": framed("<KelTavAmpParameters/>", declared=0x7FFFFFFF),
    "unterminated.bin": framed("<KelTavAmpParameters/>", terminate=False),
    "wrong-root.bin": framed('<Other><PARAM id="inputGain" value="12"/></Other>'),
    "user-ir-and-document.bin": framed(base.replace("</KelTavAmpParameters>", ir_element + document + "</KelTavAmpParameters>")
                                       .replace("<KelTavAmpParameters>", '<KelTavAmpParameters uiLastTab="9" uiShortcutsEnabled="0" tunerFastModeSession="0">')),
    "odd-values.bin": framed('<KelTavAmpParameters><PARAM id="inputGain" value="nan"/><PARAM id="cab1Index" value="1e9"/>'
                             '<PARAM id="cab1Index" value="-3"/><PARAM value="1"/><PARAM id="monoStereoMode"/></KelTavAmpParameters>'),
}
for name, data in states.items():
    write("fuzz_state", name, data)

for name in ("Factory/Big Delay Boy.kel", "Factory/Expensive Ambiance.kel", "Factory/Bout To Explode.kel",
             "Orlan Vesk/OV HiGain Amb Vib.kel"):
    shutil.copy(os.path.join(repo, "assets", "presets", name), os.path.join(here, "corpus", "fuzz_preset", os.path.basename(name)))
for label, value in (("huge", "1e30"), ("negative-huge", "-1e30"), ("nan", "nan"), ("inf", "inf")):
    write("fuzz_preset", "all-" + label + ".kel", framed(with_values(base, value)))
