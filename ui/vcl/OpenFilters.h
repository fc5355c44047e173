// Filter strings of the open-file dialog ("All Files (*.*)|*.*|ZIP Files (*.ZIP)|*.ZIP")
// and how their patterns are handed to a dialog that matches case-sensitively
// and takes "*.*" literally. Plain code: no toolkit.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One entry of a filter: the description the user sees and its patterns.
struct FilterChoice {
  std::string description;
  std::vector<std::string> patterns;
};

// Splits "description|pattern;pattern|description|pattern..." into its entries.
// A trailing description without patterns is dropped.
std::vector<FilterChoice> ParseFilter(const std::string& filter);

// A pattern as a glob that means what it means to the user: "*.*" is every file,
// also one without a dot in its name; letters match in either case ("*.ZIP"
// gives "*.[zZ][iI][pP]"); a space, which would split the pattern in two,
// matches any one character.
std::string DialogPattern(const std::string& pattern);

// "ZIP Files (*.ZIP) (*.[zZ][iI][pP])": the description as shown, then the
// dialog's patterns in the last parentheses, where the dialog looks for them.
std::string DialogNameFilter(const FilterChoice& choice);

// The 1-based filter position to open on: the one kept from last time while the
// filter has that many entries, else the first; 0 when there are no entries.
int ClampFilterIndex(int index, size_t count);
