#!/usr/bin/env python3
"""Writes small seed inputs for the fuzz targets into OUT/<target>/."""
import os
import sqlite3
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def write(target, name, data):
    os.makedirs(os.path.join(out, target), exist_ok=True)
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)


def database(name, sql, page_size=512):
    path = os.path.join(out, "tmp.db")
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute(f"PRAGMA page_size={page_size}")
    db.executescript(sql)
    db.commit()
    db.close()
    with open(path, "rb") as f:
        write("database", name, f.read())
    os.remove(path)


rows = "".join(f"INSERT INTO suoni VALUES('D{k}', '/snd/f{k}.wav', {k % 2});" for k in range(1, 26))
database("full", "CREATE TABLE suoni(DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT);" + rows)
database("empty", "CREATE TABLE suoni(DescrSuono TEXT, FileSuono TEXT, TipoSuono SMALLINT);")
database("limits", "CREATE TABLE suoni(DescrSuono VARCHAR(10), FileSuono TEXT NOT NULL, TipoSuono);"
         "INSERT INTO suoni VALUES(1.5, X'00', 70000), (NULL, '', '2');")
database("extra", "CREATE TABLE suoni(Id INTEGER PRIMARY KEY, DescrSuono, FileSuono, TipoSuono, Note DEFAULT 'x');"
         "INSERT INTO suoni(DescrSuono) VALUES('a'); CREATE INDEX i ON suoni(FileSuono);"
         "CREATE TRIGGER t BEFORE UPDATE ON suoni BEGIN SELECT 1; END;")
database("view", "CREATE TABLE t(DescrSuono, FileSuono, TipoSuono); CREATE VIEW suoni AS SELECT * FROM t;")
write("database", "jet", b"\x00\x01\x00\x00Standard Jet DB\x00" + bytes(64))

for name, text in [("plain", "/snd/ding.wav"), ("root", " /x.WAV "), ("bare", "tune.mid"), ("space", " "),
                   ("deep", "a/b/c/d/e.Mid"), ("slashes", "//x//")]:
    for flag in (0, 1):
        write("paths", f"{name}{flag}", bytes([flag]) + text.encode())
        write("paths", f"{name}{flag}w", bytes([flag | 2]) + text.encode("utf-16-le"))
# Name bytes as an 8-bit system writes them, mixed with UTF-8 components.
write("paths", "cp1252", b"\x01/d\xe9/caf\xc3\xa9/\x81\x8d\x8f\x90\x9d.wav")
write("paths", "bom", b"\x01\xef\xbb\xbf\xef\xbb\xbf/\x80\x9f.wav")


def wave(samples, tag=1, channels=1, rate=22050, bits=16):
    data = bytes(samples)
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    body = b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def midi(track, fmt=0, tracks=1, division=96):
    return (b"MThd" + struct.pack(">IHHH", 6, fmt, tracks, division) + b"MTrk" + struct.pack(">I", len(track)) + track)


write("sound", "wave16", wave([0, 64, 128, 255] * 32))
write("sound", "wave8", wave([128, 200, 50] * 20, bits=8, channels=2))
write("sound", "adpcm", wave([0x11] * 256, tag=0x11, bits=4))
write("sound", "float", wave([0] * 64, tag=3, bits=32))
note = b"\x00\x90\x3c\x64\x30\x80\x3c\x40\x00\xff\x2f\x00"
write("sound", "midi0", midi(b"\x00\xff\x51\x03\x07\xa1\x20\x00\xc0\x05" + note))
write("sound", "midi1", midi(note, fmt=1, tracks=2) + b"MTrk" + struct.pack(">I", len(note)) + note)
write("sound", "sysex", midi(b"\x00\xf0\x05\x7e\x7f\x09\x01\xf7" + note))

# Tables of the older tools: the smallest real files beside the project, when
# they are there, and a bare header.
jet_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "fixtures", "jet")
write("jet", "header", b"\x00\x01\x00\x00Standard Jet DB\x00" + bytes(4096 - 20))
for name in ("plain-V2000.mdb", "nulls-V2000.mdb", "memo-V2000.mdb"):
    path = os.path.join(jet_dir, name)
    if os.path.exists(path):
        with open(path, "rb") as f:
            write("jet", name, f.read())
