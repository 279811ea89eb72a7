// Standard MIDI files: read format 0 and 1 (the first track that holds notes,
// as one line: a note that starts while another sounds ends that one), write
// format 0 with one track, its tempo from the tone.
#include <algorithm>
#include <cstdint>
#include <string>

#include "outside/tarskr/melody.h"

namespace tarskr {
namespace {

// Used as the division of every written file and in place of a time-code or zero division. It is a
// multiple of 24, so each duration and dot form gives whole ticks: a 32nd is 96*4>>5 = 12, dotted
// 18, double-dotted 21, triplet 8.
constexpr int kTicksPerQuarter = 96;
constexpr uint8_t kVelocity = 100;

// A bounds-checked cursor. A read past the end does not stop anything; it clears ok_ and yields 0
// or shortened data, so callers check ok() after a run of reads.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  // pos_ never passes data_.size(), because Byte, Skip and Take all clamp, so this subtraction
  // cannot wrap.
  bool Has(size_t n) const { return data_.size() - pos_ >= n; }
  size_t Left() const { return data_.size() - pos_; }
  uint8_t Byte() { return Has(1) ? static_cast<uint8_t>(data_[pos_++]) : (ok_ = false, 0); }
  // Big-endian: the bytes 00 60 give 96.
  uint32_t Big(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | Byte();
    return v;
  }
  // A MIDI variable-length number: 7 bits a byte, with the high bit meaning another byte follows.
  // For example, 81 40 gives 1<<7 | 0x40 = 192. A fifth byte would be needed only for an over-long
  // number, so that case fails.
  uint32_t VarLength() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = Byte();
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    ok_ = false;
    return v;
  }
  // Skipping past the end moves to the end and fails.
  void Skip(size_t n) {
    if (!Has(n)) ok_ = false;
    pos_ = Has(n) ? pos_ + n : data_.size();
  }
  // When too few bytes are left, this returns the remainder and fails.
  std::string_view Take(size_t n) {
    if (!Has(n)) {
      ok_ = false;
      n = Left();
    }
    std::string_view s = data_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  bool ok() const { return ok_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// The one note held in the line; key -1 means none, and start is in absolute ticks.
struct Sounding {
  int key = -1;
  uint64_t start = 0;
};

// One track's notes as a line; tempo gets the first tempo change met.
bool ReadTrack(std::string_view track, int division, std::optional<uint32_t>& tempo, std::vector<Note>& notes) {
  Reader r(track);
  // now sums the delta times. lineEnd is where the last emitted note ended, so a gap before the
  // next note becomes a rest.
  uint64_t now = 0, lineEnd = 0;
  // Kept for running status; 0 until the first status byte.
  uint8_t status = 0;
  Sounding on;
  // Empty lengths are dropped. The length is capped at 2^24 before the int cast and then snapped
  // to a duration, with division as ticks per quarter: at 96, 144 ticks give a dotted quarter.
  auto addNote = [&](std::optional<int> key, uint64_t from, uint64_t to) {
    if (to <= from) return;
    Note note;
    note.key = key;
    NearestDuration(static_cast<int>(std::min<uint64_t>(to - from, 1u << 24)), division, note.duration, note.dots);
    notes.push_back(note);
  };
  // Emits the rest since lineEnd, if any, then the held note, and leaves nothing held.
  auto endNote = [&](uint64_t at) {
    if (on.key < 0) return;
    if (on.start > lineEnd) addNote(std::nullopt, lineEnd, on.start);
    addNote(on.key, on.start, at);
    lineEnd = std::max(lineEnd, at);
    on.key = -1;
  };
  // Stops at the end of the data or at the first failed read.
  while (r.Left() > 0 && r.ok()) {
    now += r.VarLength();
    uint8_t b = r.Byte();
    // Meta event. Only the first tempo (0x51, microseconds per quarter) is kept, and tempo is
    // shared across tracks, so a format 1 tempo track read earlier still counts.
    if (b == 0xFF) {
      const uint8_t type = r.Byte();
      const uint32_t length = r.VarLength();
      std::string_view value = r.Take(length);
      if (type == 0x51 && length == 3 && !tempo)
        tempo = static_cast<uint32_t>(static_cast<uint8_t>(value[0])) << 16 |
                static_cast<uint32_t>(static_cast<uint8_t>(value[1])) << 8 | static_cast<uint8_t>(value[2]);
      // End of track: events after it are not read.
      if (type == 0x2F) break;
      continue;
    }
    // SysEx data has a length prefix and is skipped.
    if (b == 0xF0 || b == 0xF7) {
      r.Skip(r.VarLength());
      continue;
    }
    uint8_t first;
    // A data byte here repeats the last status. One that comes before any status fails the track.
    if (b & 0x80) {
      status = b;
      first = r.Byte();
    } else {
      if (!status) return false;
      first = b;
    }
    const uint8_t kind = status & 0xF0;
    // Program change and channel pressure carry one data byte; the other channel messages carry
    // two.
    const bool oneDataByte = kind == 0xC0 || kind == 0xD0;
    const uint8_t second = oneDataByte ? 0 : r.Byte();
    // Any channel. A new note ends the held one, so overlaps become a single line.
    if (kind == 0x90 && second > 0) {
      endNote(now);
      on.key = first;
      on.start = now;
    } else if ((kind == 0x80 || (kind == 0x90 && second == 0)) && on.key == first) {
      endNote(now);
    }
  }
  // A note still held runs to the time of the last event.
  endNote(now);
  // Truncated data still counts when it yielded notes.
  return r.ok() || !notes.empty();
}

void PutBig(std::string& out, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// Groups go into the buffer low group first, with the continuation bit on all but the lowest, and
// are written back to front: 192 becomes 81 40.
void PutVarLength(std::string& out, uint32_t value) {
  char buffer[5];
  int n = 0;
  buffer[n++] = static_cast<char>(value & 0x7F);
  while (value >>= 7) buffer[n++] = static_cast<char>(0x80 | (value & 0x7F));
  while (n > 0) out += buffer[--n];
}

}  // namespace

std::optional<Melody> ReadMIDI(std::string_view octets) {
  Reader r(octets);
  if (r.Take(4) != "MThd") return std::nullopt;
  const uint32_t headerLength = r.Big(4);
  if (headerLength < 6) return std::nullopt;
  const uint16_t format = static_cast<uint16_t>(r.Big(2));
  const uint16_t tracks = static_cast<uint16_t>(r.Big(2));
  uint16_t division = static_cast<uint16_t>(r.Big(2));
  r.Skip(headerLength - 6);
  // Format 2 is refused, as is a header cut short.
  if (!r.ok() || format > 1) return std::nullopt;
  if (division & 0x8000 || division == 0) division = kTicksPerQuarter;  // time code: taken as plain ticks
  Melody melody;
  std::optional<uint32_t> tempo;
  // Chunks other than MTrk are stepped over. The first track holding notes is taken and later
  // tracks are not read.
  for (uint16_t t = 0; t < tracks && r.Has(8); ++t) {
    const std::string_view id = r.Take(4);
    const uint32_t length = r.Big(4);
    const std::string_view body = r.Take(length);
    if (id != "MTrk") continue;
    std::vector<Note> notes;
    // One malformed track refuses the whole file.
    if (!ReadTrack(body, division, tempo, notes)) return std::nullopt;
    if (!notes.empty()) {
      melody.notes = std::move(notes);
      break;
    }
  }
  if (tempo && *tempo > 0) {
    // Rounded to the nearest whole number: 500000 gives (60000000+250000)/500000 = 120. The result
    // is then kept within 1 to 1000; with no tempo the Melody default of 120 stands.
    const uint32_t bpm = (60000000u + *tempo / 2) / *tempo;
    melody.beatsPerMinute = bpm < 1 ? 1 : bpm > 1000 ? 1000 : static_cast<int>(bpm);
  }
  return melody;
}

std::string WriteMIDI(const Melody& melody) {
  std::string track;
  // Delta 0, then the set-tempo meta. 120 beats a minute gives 500000, written as 07 A1 20; a bpm
  // of zero or less writes 120's tempo.
  PutVarLength(track, 0);
  track += "\xFF\x51\x03";
  PutBig(track, 60000000u / static_cast<uint32_t>(melody.beatsPerMinute > 0 ? melody.beatsPerMinute : 120), 3);
  // Rests add up in wait and become the delta before the next note-on.
  uint32_t wait = 0;
  for (const Note& note : melody.notes) {
    const uint32_t ticks = static_cast<uint32_t>(NoteTicks(note.duration, note.dots, kTicksPerQuarter));
    if (!note.key) {
      wait += ticks;
      continue;
    }
    const char key = static_cast<char>(*note.key < 0 ? 0 : *note.key > 127 ? 127 : *note.key);
    // Note on channel 1 at velocity 100, then its note-off after the note's length.
    PutVarLength(track, wait);
    track += '\x90';
    track += key;
    track += static_cast<char>(kVelocity);
    PutVarLength(track, ticks);
    track += '\x80';
    track += key;
    track += '\0';
    wait = 0;
  }
  // Trailing rests become the delta of the end-of-track event.
  PutVarLength(track, wait);
  track += std::string_view("\xFF\x2F\x00", 3);

  // Header: length 6, format 0, one track, division 96.
  std::string out = "MThd";
  PutBig(out, 6, 4);
  PutBig(out, 0, 2);
  PutBig(out, 1, 2);
  PutBig(out, kTicksPerQuarter, 2);
  out += "MTrk";
  PutBig(out, static_cast<uint32_t>(track.size()), 4);
  out += track;
  return out;
}

}  // namespace tarskr
