// RTTTL tones: "name:d=4,o=6,b=63:8c6,p,4.e#5,...". A note's key is twelve
// times its octave plus the semitone ("a5" is key 69, 440 Hz; "c6" is 72).
#include <cctype>
#include <string>

#include "outside/tarskr/melody.h"

namespace tarskr {
namespace {

// Strips whitespace from both ends, as std::isspace counts it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Reads the leading digits and moves s past them. With no digit, s and value are left as they
// were. Growth stops once value reaches 100000, so "1234567" gives 123456 without overflow, though
// every digit is consumed.
bool ReadNumber(std::string_view& s, int& value) {
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  value = 0;
  while (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
    if (value < 100000) value = value * 10 + (s.front() - '0');
    s.remove_prefix(1);
  }
  return true;
}

// 1, 2, 4, 8, 16 and 32 map to 0 through 5, so 8 gives 3. Any other value gives -1.
int DurationIndex(int denominator) {
  for (int n = 0; n <= kShortestDuration; ++n)
    if ((1 << n) == denominator) return n;
  return -1;
}

}  // namespace

std::optional<Melody> ReadRTTTL(std::string_view text) {
  // Both colons are needed. Any further colon falls into the notes part.
  const size_t first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  Melody melody;
  melody.name = std::string(Trim(text.substr(0, first)));
  // Defaults d=4, o=6, b=63. A value that is out of range or not a number leaves the default.
  int defaultDuration = 4, defaultOctave = 6;
  melody.beatsPerMinute = 63;
  std::string_view defaults = text.substr(first + 1, second - first - 1);
  while (!defaults.empty()) {
    const size_t comma = defaults.find(',');
    std::string_view item = Trim(defaults.substr(0, comma));
    defaults = comma == std::string_view::npos ? std::string_view() : defaults.substr(comma + 1);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    // Only the first letter of the name counts, so "bpm" acts as "b".
    const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(Trim(item.substr(0, equals)).front())));
    std::string_view value = Trim(item.substr(equals + 1));
    int number = 0;
    if (key == 's' && !value.empty()) {
      const char style = static_cast<char>(std::toupper(static_cast<unsigned char>(value.front())));
      // C is continuous and S staccato; any other letter is natural.
      melody.style = style == 'C' ? 1 : style == 'S' ? 2 : 0;
    } else if (ReadNumber(value, number)) {
      if (key == 'd' && DurationIndex(number) >= 0) defaultDuration = number;
      if (key == 'o' && number <= 9) defaultOctave = number;
      if (key == 'b' && number > 0 && number <= 1000) melody.beatsPerMinute = number;
    }
  }
  std::string_view notes = text.substr(second + 1);
  while (!notes.empty()) {
    const size_t comma = notes.find(',');
    std::string_view item = Trim(notes.substr(0, comma));
    notes = comma == std::string_view::npos ? std::string_view() : notes.substr(comma + 1);
    if (item.empty()) continue;
    // A note reads [duration][.]letter[#][.][octave][.], and a dot is taken in any of the three
    // places.
    int denominator = defaultDuration;
    (void)ReadNumber(item, denominator);  // absent: the default
    bool dotted = false;
    if (!item.empty() && item.front() == '.') {  // "4.e" as some writers put it
      dotted = true;
      item.remove_prefix(1);
    }
    if (item.empty()) return std::nullopt;
    Note note;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(item.front())));
    item.remove_prefix(1);
    int semitone = -1;
    if (letter != 'p') {
      semitone = NoteSemitone(letter == 'h' ? 'b' : letter);  // "h" is B in German naming
      if (semitone < 0) return std::nullopt;
    }
    // "#" adds a semitone, so "b#5" gives 5*12+12 = 72, the same key as "c6".
    if (!item.empty() && item.front() == '#') {
      ++semitone;
      item.remove_prefix(1);
    }
    if (!item.empty() && item.front() == '.') {
      dotted = true;
      item.remove_prefix(1);
    }
    int octave = defaultOctave;
    (void)ReadNumber(item, octave);  // absent: the default
    if (!item.empty() && item.front() == '.') {
      dotted = true;
      item.remove_prefix(1);
    }
    const int duration = DurationIndex(denominator);
    // One bad note refuses the whole tone: a length that is not a power of two up to 32, or text
    // left over.
    if (duration < 0 || !Trim(item).empty()) return std::nullopt;
    note.duration = duration;
    note.dots = dotted ? Dots::Dotted : Dots::None;
    // "8c6" becomes key 72 with duration 3. A pause keeps no key.
    if (letter != 'p') note.key = octave * 12 + semitone;
    melody.notes.push_back(note);
  }
  return melody;
}

}  // namespace tarskr
