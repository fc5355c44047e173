// Parsing of dialog filter strings and their translation into globs.
#include "OpenFilters.h"

namespace {

// Keeps empty pieces: "a||b" gives "a", "", "b", and an empty text gives one empty piece.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    // When no separator is left, npos as the length takes the rest of the text.
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Only spaces are trimmed; a text of spaces alone gives an empty string.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::vector<FilterChoice> ParseFilter(const std::string& filter) {
  std::vector<FilterChoice> choices;
  if (filter.empty()) return choices;
  const std::vector<std::string> parts = Split(filter, '|');
  // Parts are taken in pairs, so in "All|*.*|Zip" (three parts) only "All" and "*.*" form an
  // entry.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    FilterChoice choice{parts[i], {}};
    for (const std::string& pattern : Split(parts[i + 1], ';')) {
      std::string trimmed = Trimmed(pattern);
      // Empty patterns from ";;" or a trailing ';' are skipped, so an entry may end up with no
      // patterns.
      if (!trimmed.empty()) choice.patterns.push_back(trimmed);
    }
    choices.push_back(choice);
  }
  return choices;
}

std::string DialogPattern(const std::string& pattern) {
  // Only this exact pattern is widened; "*.ZIP" still goes letter by letter.
  if (pattern == "*.*") return "*";
  std::string glob;
  for (char c : pattern) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    if (upper || lower) {
      // The lower-case letter is always written first: 'Z' and 'z' both give "[zZ]".
      const char other = static_cast<char>(upper ? c - 'A' + 'a' : c - 'a' + 'A');
      glob += '[';
      glob += lower ? c : other;
      glob += lower ? other : c;
      glob += ']';
    } else if (c == ' ') {
      glob += '?';
    } else {
      glob += c;
    }
  }
  return glob;
}

std::string DialogNameFilter(const FilterChoice& choice) {
  std::string patterns;
  for (const std::string& pattern : choice.patterns) {
    // One space between patterns; with none the result is "Description ()".
    if (!patterns.empty()) patterns += ' ';
    patterns += DialogPattern(pattern);
  }
  return choice.description + " (" + patterns + ")";
}

int ClampFilterIndex(int index, size_t count) {
  if (count == 0) return 0;
  // An index out of range falls back to the first entry: index 3 with 2 entries gives 1.
  return index >= 1 && static_cast<size_t>(index) <= count ? index : 1;
}
