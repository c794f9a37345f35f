#!/usr/bin/env python3
"""Writes the placeholder artwork: flat, softly shaded PNGs of the sizes the
editor lays them out at. Standard library only."""
import os, struct, sys, zlib

# name: (width, height, rgba top, rgba bottom)
DARK = (0x38, 0x38, 0x38, 255)
MID = (0x4C, 0x4C, 0x4C, 255)
GREEN = (0x3C, 0xC8, 0x64, 255)
RED = (0xD0, 0x40, 0x40, 255)
OFF = (0x60, 0x60, 0x60, 255)

IMAGES = {
    "KELTAV_ICON.png": (128, 128, (0xF0, 0x9A, 0x2A, 255), (0xA0, 0x50, 0x10, 255)),
    "MIR_ICON_AMP_OFF.png": (48, 48, OFF, DARK), "MIR_ICON_AMP_ON.png": (48, 48, GREEN, DARK),
    "MIR_ICON_CAB_OFF.png": (48, 48, OFF, DARK), "MIR_ICON_CAB_ON.png": (48, 48, GREEN, DARK),
    "MIR_ICON_PED_OFF.png": (48, 48, OFF, DARK), "MIR_ICON_PED_ON.png": (48, 48, GREEN, DARK),
    "MIR_ICON_SFX_OFF.png": (48, 48, OFF, DARK), "MIR_ICON_SFX_ON.png": (48, 48, GREEN, DARK),
    "TUNER_ICON.png": (48, 48, (0xE0, 0xE0, 0xE0, 255), MID),
    "TAV_CH1_Icon.png": (64, 32, (0x70, 0xB0, 0xE0, 255), MID),
    "TAV_CH2_Icon.png": (64, 32, (0xE0, 0x80, 0x40, 255), MID),
    "CAB_BG.png": (992, 576, MID, DARK), "CAB_EQLED_ON.png": (16, 16, GREEN, GREEN),
    "CAB_TOLVELED_ON.png": (16, 16, GREEN, GREEN), "TAV_CAB_GRID.png": (320, 320, DARK, MID),
    "TAV_CAB_SLIDER_BLACK.png": (24, 40, (0x20, 0x20, 0x20, 255), DARK),
    "TAV_CAB_SLIDER_GREEN.png": (24, 40, GREEN, DARK), "TAV_CAB_SLIDER_RED.png": (24, 40, RED, DARK),
    "TAV_AMP_MARS_BG.png": (992, 576, (0x5A, 0x30, 0x28, 255), DARK),
    "TAV_AMP_MARS_KNOB.png": (64, 64, (0xD8, 0xD8, 0xD8, 255), (0x90, 0x90, 0x90, 255)),
    "TAV_AMP_MARS_LED.png": (16, 16, RED, RED), "TAV_AMP_MARS_SWITCH.png": (32, 48, OFF, DARK),
    "TAV_AMP_SUPR_BG.png": (992, 576, (0x28, 0x38, 0x50, 255), DARK),
    "TAV_AMP_SUPR_KNOB.png": (64, 64, (0xE8, 0xE0, 0xC8, 255), (0x98, 0x90, 0x80, 255)),
    "TAV_AMP_SUPR_SWITCH.png": (32, 48, OFF, DARK),
    "TAV_ELE_KNOB.png": (56, 56, (0x30, 0x30, 0x30, 255), (0x10, 0x10, 0x10, 255)),
    "TAV_ELE_LED.png": (16, 16, RED, RED), "TAV_ELE_TOGGLE.png": (40, 40, OFF, DARK),
    "TAV_VADER_KNOB.png": (56, 56, (0x30, 0x30, 0x30, 255), (0x10, 0x10, 0x10, 255)),
    "TAV_VADER_LED.png": (16, 16, RED, RED), "TAV_VADER_SWITCH.png": (32, 48, OFF, DARK),
    "TAV_VADER_TOGGLE.png": (40, 40, OFF, DARK), "TAV_PEDALS_BG.png": (992, 576, DARK, MID),
    "TAV_SNAP_KNOB.png": (56, 56, (0x30, 0x30, 0x30, 255), (0x10, 0x10, 0x10, 255)),
    "TAV_SNAP_LED.png": (16, 16, GREEN, GREEN), "TAV_SNAP_TOGGLE.png": (40, 40, OFF, DARK),
    "MIR_RACK_BG.png": (992, 576, (0x22, 0x22, 0x22, 255), DARK),
    "MIR_RACK_DLY_KNOB.png": (48, 48, (0xC0, 0xC0, 0xC0, 255), (0x70, 0x70, 0x70, 255)),
    "LED_RACK_CHO_SWITCH_ON.png": (16, 16, GREEN, GREEN), "TAV_DLY_CHO.png": (40, 20, OFF, DARK),
    "TAV_DLY_MS.png": (40, 20, OFF, DARK), "TAV_DLY_SYNC.png": (40, 20, OFF, DARK),
    "TAV_RACK_BG.png": (992, 576, (0x26, 0x26, 0x26, 255), DARK),
    "TAV_RACK_CHO_KNOB.png": (48, 48, (0xC0, 0xC0, 0xC0, 255), (0x70, 0x70, 0x70, 255)),
    "TAV_RACK_CHO_LED_OFF.png": (16, 16, OFF, OFF), "TAV_RACK_CHO_LED_ON.png": (16, 16, GREEN, GREEN),
    "TAV_RACK_DLY_KNOB.png": (48, 48, (0xC0, 0xC0, 0xC0, 255), (0x70, 0x70, 0x70, 255)),
    "TAV_RACK_DLY_SWITCH_ON.png": (16, 16, GREEN, GREEN),
    "TAV_RACK_REV_KNOB.png": (48, 48, (0xC0, 0xC0, 0xC0, 255), (0x70, 0x70, 0x70, 255)),
    "TAV_RACK_REV_SWITCH_ON.png": (16, 16, GREEN, GREEN),
    "MIR_Z0_BG.png": (992, 144, (0x2E, 0x2E, 0x2E, 255), (0x1E, 0x1E, 0x1E, 255)),
}


def png(width, height, top, bottom):
    rows = []
    for y in range(height):
        t = y / max(1, height - 1)
        px = bytes(int(round(a + (b - a) * t)) for a, b in zip(top, bottom))
        rows.append(b"\x00" + px * width)
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "assets", "images")
    os.makedirs(out, exist_ok=True)
    for name, (w, h, top, bottom) in IMAGES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(png(w, h, top, bottom))
    print(f"wrote {len(IMAGES)} images to {out}")


if __name__ == "__main__":
    main()
