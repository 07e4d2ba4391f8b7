/*
 * String functions of the library. Most split their argument into "text;argument" halves with
 * functionArgs_halves and copy the whole argument through when there is no separator. Lengths,
 * positions and counts go by UTF-8 characters through the utf8_ helpers, while case changes and
 * letter or digit stripping work on ASCII bytes. Functions that can build long strings check the
 * size against geoFunction_maxGeneratedChars and throw EFunctionArgError beyond it.
 */
#include "expressions/GeoFunctionLibraryParts.h"

#include "base/Strings.h"
#include "base/Utf8.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// The encoded carriage return that trim strips repeatedly from both ends of the text.
constexpr std::string_view carriageReturnEntity = "&#13;";

/// old and new of "replacestr" and "rpl": the parts of `after` around its first ";";
/// without ";" old is empty and new is all of `after`.
void splitOldNew(const std::string& after, std::string& oldText, std::string& newText) {
  // Only the first ";" of the second half splits it, so the new text may itself contain ";".
  const TArgHalves halves = functionArgs_halves(after);
  if (halves.hasSeparator) {
    oldText = halves.before;
    newText = halves.after;
  } else {
    oldText.clear();
    newText = after;
  }
}

/// The characters of a text as byte sequences, so that multi-byte characters (and
/// malformed bytes, one character each) are compared whole.
std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> chars;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    // utf8_decodeAt moves offset past one character; the bytes it moved over form that character's
    // view.
    utf8_decodeAt(text, offset);
    chars.push_back(text.substr(start, offset - start));
  }
  return chars;
}

std::string removeCharsIf(std::string_view text, bool (*drop)(char)) {
  std::string kept;
  for (char c : text) {
    if (!drop(c)) kept.push_back(c);
  }
  return kept;
}

// The only caller passes a count of at least 1, and that count is already bounded through the
// width check.
std::string repeatText(const std::string& text, long long times) {
  std::string repeated;
  repeated.reserve(text.size() * static_cast<std::size_t>(times));
  for (long long i = 0; i < times; ++i) repeated += text;
  return repeated;
}

/// "fillleft" and "fillright": the fill is added while the text is shorter than the
/// width, so a fill of several characters may overshoot it.
void fillToWidth(const TFunctionCall& call, std::string& result, bool inFront) {
  const TArgHalves halves = functionArgs_halves(call.args);
  if (!halves.hasSeparator) {
    result = call.args;
    return;
  }
  result = halves.before;
  const TArgHalves fillAndWidth = functionArgs_halves(halves.after);
  if (!fillAndWidth.hasSeparator) return;
  const std::string& fill = fillAndWidth.before;
  // Read as a whole number, with 0 for unreadable text; 0 or less, or an empty fill, leaves the
  // text unpadded.
  const long long width = functionArgs_readIntOr0(fillAndWidth.after);
  if (width <= 0 || fill.empty()) return;
  // Checked before anything is built, so a huge width throws instead of allocating.
  if (width > geoFunction_maxGeneratedChars) {
    throw EFunctionArgError("fill width too large");
  }
  // Both lengths count characters, not bytes, so multi-byte text pads to the same visible width.
  const long long length = static_cast<long long>(utf8_length(halves.before));
  if (length >= width) return;
  const long long fillLength = static_cast<long long>(utf8_length(fill));
  // Ceiling division of the missing width by the fill length. Text "ab", fill "xy" and width 5
  // give (3+1)/2 = 2 repeats, so "xyxyab" is six characters long.
  const long long times = (width - length + fillLength - 1) / fillLength;
  const std::string filling = repeatText(fill, times);
  result = inFront ? filling + halves.before : halves.before + filling;
}

// "center" or "1" gives C and "right" or "2" gives R, ignoring A-Z case; anything else, including
// "", falls back to L.
char hAlignLetter(const std::string& horizontal) {
  const std::string h = strings_lowerAscii(horizontal);
  if (h == "center" || h == "1") return 'C';
  if (h == "right" || h == "2") return 'R';
  return 'L';
}

// "cap", "half" or "2" gives C, and "top", "0" or "1" gives T; any other word falls back to B.
char vAlignLetter(const std::string& vertical) {
  const std::string v = strings_lowerAscii(vertical);
  if (v == "cap" || v == "half" || v == "2") return 'C';
  if (v == "top" || v == "0" || v == "1") return 'T';
  return 'B';
}

}  // namespace

void geoFunction_pos(TFunctionCall& call, std::string& result) {
  const TArgHalves halves = functionArgs_halves(call.args);
  if (!halves.hasSeparator) {
    result = call.args;
    return;
  }
  // Only the first three characters of the second half are searched for within the first half.
  // result is the number utf8_pos returns for them, as text.
  const std::string search = functionArgs_firstChars(halves.after, 3);
  result = std::to_string(utf8_pos(search, halves.before));
}

void geoFunction_lowercase(TFunctionCall& call, std::string& result) {
  // Only A-Z is changed; other letters keep their case.
  result = strings_lowerAscii(call.args);
}

void geoFunction_uppercase(TFunctionCall& call, std::string& result) {
  result = strings_upperAscii(call.args);
}

void geoFunction_left(TFunctionCall& call, std::string& result) {
  const TArgHalves halves = functionArgs_halves(call.args);
  if (!halves.hasSeparator) {
    result = call.args;
    return;
  }
  result = halves.before;
  // Only the first three characters are read as the count. "abcdef;2" gives "ab"; a count of zero
  // or less gives ""; a count at least the length keeps the whole text.
  const int count = functionArgs_readInt(functionArgs_firstChars(halves.after, 3));
  if (count <= 0) {
    result.clear();
  } else if (static_cast<std::size_t>(count) < utf8_length(halves.before)) {
    result = utf8_left(halves.before, static_cast<std::size_t>(count));
  }
}

void geoFunction_right(TFunctionCall& call, std::string& result) {
  const TArgHalves halves = functionArgs_halves(call.args);
  if (!halves.hasSeparator) {
    result = call.args;
    return;
  }
  result = halves.before;
  // Works like left, but from the end: "abcdef;2" gives "ef".
  const int count = functionArgs_readInt(functionArgs_firstChars(halves.after, 3));
  if (count <= 0) {
    result.clear();
  } else if (static_cast<std::size_t>(count) < utf8_length(halves.before)) {
    result = utf8_right(halves.before, static_cast<std::size_t>(count));
  }
}

void geoFunction_copy(TFunctionCall& call, std::string& result) {
  const TStringList items = functionArgs_split(call.args);
  if (items.size() < 2) return;
  const std::string& text = items[0];
  const std::size_t length = utf8_length(text);
  // start is 1-based, and values below 1 count as 1. Without a third item, the rest of the text is
  // taken. "abcdef;2;3" gives "bcd". A start past the end or a count of zero or less leaves result
  // as the caller set it.
  int start = functionArgs_readIntOr0(items[1]);
  const long long count =
      items.size() >= 3 ? functionArgs_readIntOr0(items[2]) : static_cast<long long>(length);
  if (start < 1) start = 1;
  if (count <= 0 || static_cast<std::size_t>(start) > length) return;
  result = utf8_substr(text, static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
}

void geoFunction_replacestr(TFunctionCall& call, std::string& result) {
  const TArgHalves halves = functionArgs_halves(call.args);
  if (!halves.hasSeparator) {
    result = call.args;
    return;
  }
  std::string oldText;
  std::string newText;
  splitOldNew(halves.after, oldText, newText);
  // An empty old text leaves result as the caller set it. rpl, by contrast, passes an empty old
  // text on to strings_replaceText.
  if (!oldText.empty()) result = strings_replaceText(halves.before, oldText, newText, true);
}

void geoFunction_stripchar(TFunctionCall& call, std::string& result) {
  const TArgHalves halves = functionArgs_halves(call.args);
  if (!halves.hasSeparator) {
    result = call.args;
    return;
  }
  // The drop list is compared by whole characters, so a multi-byte character in it removes only
  // that character and never bytes of others.
  const std::vector<std::string_view> dropList = characters(halves.after);
  const std::unordered_set<std::string_view> drop(dropList.begin(), dropList.end());
  for (std::string_view c : characters(halves.before)) {
    if (drop.count(c) == 0) result += c;
  }
}

void geoFunction_stripalpha(TFunctionCall& call, std::string& result) {
  // The text is lowered first, so the result is in lower case and both a-z and A-Z are removed:
  // "Ab3" gives "3".
  result =
      removeCharsIf(strings_lowerAscii(call.args), [](char c) { return c >= 'a' && c <= 'z'; });
}

void geoFunction_stripnum(TFunctionCall& call, std::string& result) {
  // The lowering also lowers what is kept: "A1b" gives "ab".
  result =
      removeCharsIf(strings_lowerAscii(call.args), [](char c) { return c >= '0' && c <= '9'; });
}

void geoFunction_trim(TFunctionCall& call, std::string& result) {
  std::string text = strings_trim(call.args);
  // Repeats until no entity is left at the end, trimming blanks between entities. "x &#13;&#13;"
  // loses both entities and the blank, leaving "x".
  while (text.size() >= carriageReturnEntity.size() &&
         std::string_view(text).substr(text.size() - carriageReturnEntity.size()) ==
             carriageReturnEntity) {
    text =
        strings_trim(std::string_view(text).substr(0, text.size() - carriageReturnEntity.size()));
  }
  while (std::string_view(text).substr(0, carriageReturnEntity.size()) == carriageReturnEntity) {
    text = strings_trim(std::string_view(text).substr(carriageReturnEntity.size()));
  }
  result = text;
}

void geoFunction_contains(TFunctionCall& call, std::string& result) {
  result = "0";
  const TArgHalves halves = functionArgs_halves(call.args);
  if (!halves.hasSeparator) {
    result = call.args;
    return;
  }
  // Tests whether the first half occurs in the second, byte for byte and case-sensitively.
  // "ab;xaby" gives "1", and an empty first half gives "0".
  if (!halves.before.empty() && halves.after.find(halves.before) != std::string::npos) {
    result = "1";
  }
}

void geoFunction_rpl(TFunctionCall& call, std::string& result) {
  const TArgHalves halves = functionArgs_halves(call.args);
  if (!halves.hasSeparator) {
    result = call.args;
    return;
  }
  std::string oldText;
  std::string newText;
  splitOldNew(halves.after, oldText, newText);
  // A missing ";" in the second half makes the old text empty, with the whole second half as the
  // new text.
  result = strings_replaceText(halves.before, oldText, newText, true);
}

void geoFunction_spaces(TFunctionCall& call, std::string& result) {
  const int count = functionArgs_readInt(call.args);
  // A count of zero or less, including unreadable text, leaves result unchanged.
  if (count <= 0) return;
  if (count > geoFunction_maxGeneratedChars) throw EFunctionArgError("too many spaces");
  result.assign(static_cast<std::size_t>(count), ' ');
}

void geoFunction_fillleft(TFunctionCall& call, std::string& result) {
  fillToWidth(call, result, true);
}

void geoFunction_fillright(TFunctionCall& call, std::string& result) {
  fillToWidth(call, result, false);
}

void geoFunction_hvaliToJust(TFunctionCall& call, std::string& result) {
  const TArgHalves halves = functionArgs_halves(call.args);
  if (!halves.hasSeparator) {
    result = call.args;
    return;
  }
  result = halves.before;
  // Two letters, horizontal then vertical: "center;top" gives "CT" and "right;baseline" gives
  // "RB".
  result = std::string{hAlignLetter(halves.before), vAlignLetter(halves.after)};
}

void geoFunction_isnotempty(TFunctionCall& call, std::string& result) {
  // Any text, blanks included, counts as not empty.
  result = call.args.empty() ? "0" : "1";
}

void geoFunction_isempty(TFunctionCall& call, std::string& result) {
  result = call.args.empty() ? "1" : "0";
}
