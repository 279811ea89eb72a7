// iMelody 1.2 text: the NAME, BEAT and STYLE lines and the MELODY line's
// notes ("*5c3", "#g4.", "&b2", rests "r3"). An octave prefix holds for its
// note only; octave 4 (the default) holds keys 60 to 71.
#include <cctype>
#include <string>

#include "outside/tarskr/melody.h"

namespace tarskr {
namespace {

// With octave o, key = (o + 1) * 12 + semitone. For octave 4 that is 60 plus 0 to 11.
constexpr int kDefaultOctave = 4;

// The comparison ignores case, so "melody:" matches "MELODY:". A text shorter than the prefix
// never matches.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) return false;
  return true;
}

// The value of the first line that begins with key (blanks after it skipped).
std::optional<std::string_view> LineValue(std::string_view text, std::string_view key) {
  // Lines end at CR or LF. The empty piece between "\r" and "\n" simply fails to match.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Blanks and tabs before the key are dropped. Only spaces are dropped after it, and blanks and
    // tabs are trimmed from the end of the value.
    if (StartsWithNoCase(line, key)) {
      line.remove_prefix(key.size());
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
      return line;
    }
    // When the last line has no line end, end equals the size, and end + 1 ends the loop.
    start = end + 1;
  }
  return std::nullopt;
}

// Words of the melody that carry no note (lights, vibration, volume).
constexpr std::string_view kSkippedWords[] = {"vibeon", "vibeoff", "ledon", "ledoff", "backon", "backoff"};

}  // namespace

// A text without a MELODY line is no tone. A single unreadable note also makes the whole result
// empty, not a shorter melody.
std::optional<Melody> ReadIMelody(std::string_view text) {
  const auto line = LineValue(text, "MELODY:");
  if (!line) return std::nullopt;
  Melody melody;
  if (auto name = LineValue(text, "NAME:")) melody.name = std::string(*name);
  if (auto beat = LineValue(text, "BEAT:")) {
    int value = 0;
    for (char c : *beat) {
      if (!std::isdigit(static_cast<unsigned char>(c))) break;
      // Digits go on being read, but the value stops growing past 100000, so it cannot overflow.
      // The range check below then rejects it. "BEAT:120" gives 120, while "BEAT:0" keeps the
      // default.
      if (value < 100000) value = value * 10 + (c - '0');
    }
    if (value > 0 && value <= 1000) melody.beatsPerMinute = value;
  }
  // Only the second character is read, so "S1" gives style 1; the first is not checked.
  if (auto style = LineValue(text, "STYLE:"); style && style->size() >= 2 && (*style)[1] >= '0' && (*style)[1] <= '2')
    melody.style = (*style)[1] - '0';

  std::string_view m = *line;
  int octave = kDefaultOctave;
  while (!m.empty()) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(m.front())));
    bool skipped = false;
    // The skipped words are tested first, so "vibeon" is not read as a volume "v" and "backon" is
    // not read as a note "b".
    for (std::string_view word : kSkippedWords) {
      if (StartsWithNoCase(m, word)) {
        m.remove_prefix(word.size());
        skipped = true;
        break;
      }
    }
    if (skipped) continue;
    // A single digit sets the octave for the next note only; it is reset after that note.
    if (c == '*' && m.size() >= 2 && std::isdigit(static_cast<unsigned char>(m[1]))) {
      octave = m[1] - '0';
      m.remove_prefix(2);
      continue;
    }
    // The volume is consumed and has no effect on the melody.
    if (c == 'v') {  // volume: "V+", "V-", "V0" ... "V15"
      m.remove_prefix(1);
      if (!m.empty() && (m.front() == '+' || m.front() == '-')) m.remove_prefix(1);
      while (!m.empty() && std::isdigit(static_cast<unsigned char>(m.front()))) m.remove_prefix(1);
      continue;
    }
    if (c == '(' || c == ')' || c == ' ') {  // a repeat is played once
      m.remove_prefix(1);
      continue;
    }
    // An "@" and the digits after it are dropped.
    if (c == '@') {
      m.remove_prefix(1);
      while (!m.empty() && std::isdigit(static_cast<unsigned char>(m.front()))) m.remove_prefix(1);
      continue;
    }
    Note note;
    int shift = 0;
    if (c == '#' || c == '&') {
      shift = c == '#' ? 1 : -1;
      m.remove_prefix(1);
    }
    // A "#" or "&" at the very end is no note.
    if (m.empty()) return std::nullopt;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(m.front())));
    m.remove_prefix(1);
    if (letter != 'r') {
      const int semitone = NoteSemitone(letter);
      // A letter unknown to NoteSemitone fails the whole melody.
      if (semitone < 0) return std::nullopt;
      // With semitone s, "*5" gives 72 + s, and "&" in octave 4 gives 59 + s. A rest ("r") leaves
      // key empty.
      note.key = (octave + 1) * 12 + semitone + shift;
    }
    // Every note and rest needs one duration digit from 0 to kShortestDuration.
    if (m.empty() || m.front() < '0' || m.front() > '0' + kShortestDuration) return std::nullopt;
    note.duration = m.front() - '0';
    m.remove_prefix(1);
    if (!m.empty() && (m.front() == '.' || m.front() == ':' || m.front() == ';')) {
      note.dots = m.front() == '.' ? Dots::Dotted : m.front() == ':' ? Dots::DoubleDotted : Dots::Triplet;
      m.remove_prefix(1);
    }
    melody.notes.push_back(note);
    // The octave returns to 4, so "*5c3d3" places only the c in octave 5.
    octave = kDefaultOctave;
  }
  return melody;
}

// Each key is split into an octave (key / 12 - 1) and a name (key % 12). For key 68: octave 68/12
// - 1 = 4, so no prefix is written, and 68 % 12 = 8 gives "#g". Key 72 gives "*5c".
std::string WriteIMelody(const Melody& melody) {
  static constexpr std::string_view kNames[12] = {"c", "#c", "d", "#d", "e", "f", "#f", "g", "#g", "a", "#a", "b"};
  std::string out = "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\n";
  if (!melody.name.empty()) out += "NAME:" + melody.name + "\r\n";
  out += "BEAT:" + std::to_string(melody.beatsPerMinute) + "\r\n";
  out += "STYLE:S" + std::to_string(melody.style) + "\r\n";
  out += "MELODY:";
  for (const Note& note : melody.notes) {
    if (note.key) {
      int octave = *note.key / 12 - 1;
      // Octaves are held to 0 to 8. Key 11 gives -1, so it is written "*0b", which reads back as
      // 12 + 11 = 23.
      if (octave < 0) octave = 0;
      if (octave > 8) octave = 8;
      if (octave != kDefaultOctave) out += "*" + std::to_string(octave);
      out += kNames[*note.key % 12];
    } else {
      out += "r";
    }
    // The duration is one digit, as ReadIMelody expects.
    out += static_cast<char>('0' + note.duration);
    static constexpr char kDots[] = {0, '.', ':', ';'};
    // kDots is indexed by the Dots value; the check keeps the zero byte of None out of the text.
    if (note.dots != Dots::None) out += kDots[static_cast<int>(note.dots)];
  }
  out += "\r\nEND:IMELODY\r\n";
  return out;
}

}  // namespace tarskr
