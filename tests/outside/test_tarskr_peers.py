#!/usr/bin/env python3
"""Tarskr against independent ring-tone readers and writers: gammu's
copyringtone (reads RTTTL and Smart Messaging tones, writes MIDI) and
python3-mido (reads and writes MIDI files).

- Our Smart Messaging output, written as octets to an .ott file and decoded
  by gammu into RTTTL, gives the source's notes, durations and tempo.
- Our MIDI output holds the melody of gammu's MIDI of the same tone: the
  same keys (RTTTL "c6" is key 72 in both) and the same lengths in beats.
- MIDI files written by gammu and by mido come back through Tarskr as
  iMelody and Smart Messaging tones with the same notes."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    import mido
except ImportError:
    # Debian's python3-mido belongs to the system's interpreter.
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

BIN = os.environ.get("TARSK_BIN", "bin")
TARSKR = os.path.join(BIN, "Tarskr")

NAMES = ["c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"]

# Pauses, dots, octaves 4 to 7, every duration, tempos of the format's table.
TONES = [
    "Tune:d=4,o=5,b=100:8c6,8p,4.e,a4,16g#5,2f.,32b7,c",
    "Scale:d=8,o=6,b=200:c,d,e,f,g,a,b,c7,p,1c4",
    "Dots:d=16,o=5,b=63:c.,8d#.,4p.,2e.6,32f#4,1a",
    "Slow:d=2,o=7,b=125:c,p,4g6,8a#5,16b.4,c",
]


def note_key(name, octave):
    return 12 * octave + NAMES.index(name)


def parse_rtttl(text):
    """(bpm, [(key or None, denominator, dotted)]) of an RTTTL text."""
    _, defaults, notes = text.strip().split(":", 2)
    d, o, b = 4, 6, 63
    for item in defaults.split(","):
        if "=" in item:
            k, v = item.split("=")
            k = k.strip().lower()
            if k == "d":
                d = int(v)
            elif k == "o":
                o = int(v)
            elif k == "b":
                b = int(v)
    out = []
    for item in notes.split(","):
        item = item.strip().lower()
        if not item:
            continue
        m = re.fullmatch(r"(\d*)(\.?)([a-hp]#?)(\.?)(\d?)(\.?)", item)
        assert m, item
        dur = int(m.group(1)) if m.group(1) else d
        octave = int(m.group(5)) if m.group(5) else o
        dotted = bool(m.group(2) or m.group(4) or m.group(6))
        name = m.group(3).replace("h", "b")  # gammu writes B as "h"
        key = None if name == "p" else note_key(name, octave)
        out.append((key, dur, dotted))
    return b, out


def parse_imelody(text):
    melody = re.search(r"^MELODY:(.*)$", text, re.M).group(1).strip()
    out = []
    for m in re.finditer(r"(\*\d)?([#&]?)([a-gr])([0-5])([.:;]?)", melody):
        octave = int(m.group(1)[1]) if m.group(1) else 4
        dur = 2 ** int(m.group(4))
        if m.group(3) == "r":
            key = None
        else:
            key = 12 * (octave + 1) + NAMES.index(m.group(3)) + {"#": 1, "&": -1, "": 0}[m.group(2)]
        out.append((key, dur, m.group(5) == "."))
    return out


def midi_melody(path):
    """[(key, beats, rest beats before)] of the first track with notes."""
    f = mido.MidiFile(path)
    for track in f.tracks:
        now, start, last_end, out, sounding = 0, 0, 0, [], None
        for msg in track:
            now += msg.time
            if msg.type == "note_on" and msg.velocity > 0:
                sounding, start = msg.note, now
            elif msg.type in ("note_off", "note_on") and sounding == msg.note:
                out.append((msg.note, (now - start) / f.ticks_per_beat, (start - last_end) / f.ticks_per_beat))
                last_end, sounding = now, None
        if out:
            return out
    return []


def run(*args, check=True):
    r = subprocess.run(list(args), capture_output=True, text=True)
    if check and r.returncode != 0:
        raise AssertionError(f"{args} failed: {r.stdout} {r.stderr}")
    return r


def tarskr(work, source_name, source, out_ext):
    src = os.path.join(work, source_name)
    mode = "wb" if isinstance(source, bytes) else "w"
    with open(src, mode) as f:
        f.write(source)
    out = os.path.join(work, "out." + out_ext)
    open(out, "w").close()
    run(TARSKR, "krumbel", src, out)
    with open(out, "rb") as f:
        return f.read()


def gammu_decode_nokia(work, nokia_hex):
    ott = os.path.join(work, "x.ott")
    with open(ott, "wb") as f:
        f.write(bytes.fromhex(nokia_hex.decode()))
    back = os.path.join(work, "back.rtttl")
    if os.path.exists(back):
        os.unlink(back)
    run("gammu", "copyringtone", ott, back)
    with open(back) as f:
        return parse_rtttl(f.read())


def without_trailing_rests(notes):
    while notes and notes[-1][0] is None:
        notes = notes[:-1]
    return notes


def main():
    if not shutil.which("gammu"):
        print("Missing peer: gammu (install the Debian package gammu; scripts/setup.sh test)")
        return 1
    failures = []
    work = tempfile.mkdtemp(prefix="tarsk-test-" + (os.environ.get("TARSK_TEST_RUN", "") + "-" if os.environ.get("TARSK_TEST_RUN") else "") + "tarskr-peers-")
    try:
        for tone in TONES:
            bpm, source = parse_rtttl(tone)
            # Smart Messaging, decoded by gammu.
            back_bpm, back = gammu_decode_nokia(work, tarskr(work, "t.rtl", tone, "nok"))
            if back != source or back_bpm != bpm:
                failures.append(f"nokia {tone}: {back_bpm} {back} != {bpm} {source}")
            # MIDI against gammu's MIDI of the same tone (gammu's RTTTL reader
            # drops the last item, so it gets a pause more).
            ours_path = os.path.join(work, "ours.mid")
            with open(ours_path, "wb") as f:
                f.write(tarskr(work, "t.rtl", tone, "mid"))
            src = os.path.join(work, "g.rtttl")
            with open(src, "w") as f:
                f.write(tone + ",p")
            theirs_path = os.path.join(work, "theirs.mid")
            if os.path.exists(theirs_path):
                os.unlink(theirs_path)
            run("gammu", "copyringtone", src, theirs_path)
            ours, theirs = midi_melody(ours_path), midi_melody(theirs_path)
            if [(k, round(b, 3), round(r, 3)) for k, b, r in ours] != [(k, round(b, 3), round(r, 3)) for k, b, r in theirs]:
                failures.append(f"midi {tone}: {ours} != {theirs}")
            if round(mido.tempo2bpm(next(m.tempo for t in mido.MidiFile(ours_path).tracks for m in t if m.type == "set_tempo"))) != bpm:
                failures.append(f"midi tempo {tone}")
            # gammu's MIDI back through Tarskr.
            with open(theirs_path, "rb") as f:
                theirs_bytes = f.read()
            _, from_midi = gammu_decode_nokia(work, tarskr(work, "g.mid", theirs_bytes, "nok"))
            if from_midi != without_trailing_rests(source):
                failures.append(f"gammu midi -> nokia {tone}: {from_midi} != {source}")
            imy = parse_imelody(tarskr(work, "g.mid", theirs_bytes, "imy").decode())
            if imy != without_trailing_rests(source):
                failures.append(f"gammu midi -> imelody {tone}: {imy} != {source}")

        # A format 1 file written by mido: tempo track, then notes with a rest.
        f = mido.MidiFile(type=1, ticks_per_beat=480)
        conductor = mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(125))])
        notes = mido.MidiTrack()
        expected = []
        for key, beats, rest in [(60, 1, 0), (64, 0.5, 0), (67, 1.5, 0.5), (72, 2, 0), (71, 0.25, 1)]:
            notes.append(mido.Message("note_on", note=key, velocity=90, time=int(rest * 480)))
            notes.append(mido.Message("note_off", note=key, velocity=0, time=int(beats * 480)))
            if rest:
                expected.append((None, int(4 / rest) if rest < 1 else 4, False))
            dotted = beats in (1.5, 0.75, 0.375)
            expected.append((key, int(4 / (beats / 1.5 if dotted else beats)), dotted))
        f.tracks += [conductor, notes]
        path = os.path.join(work, "mido.mid")
        f.save(path)
        with open(path, "rb") as fh:
            mido_bytes = fh.read()
        bpm, from_mido = gammu_decode_nokia(work, tarskr(work, "m.mid", mido_bytes, "nok"))
        if from_mido != expected or bpm != 125:
            failures.append(f"mido -> nokia: {bpm} {from_mido} != {expected}")
        imy_text = tarskr(work, "m.mid", mido_bytes, "imy").decode()
        if parse_imelody(imy_text) != expected or "BEAT:125" not in imy_text:
            failures.append(f"mido -> imelody: {imy_text} != {expected}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
