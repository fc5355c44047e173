// The patches of one run as the user gives them: the window's patch field holds
// one path as typed, or several, each in double quotes ("a.ips" "b.bps"), in the
// order they are applied. Plain code shared by the windows and the terminal.
#pragma once

#include <string>
#include <vector>

// The paths in a patch field. A field that starts with a double quote (after
// spaces) is a list of quoted paths, separated by spaces; anything else is one
// path, spaces and all, as the field has always been read. An unquoted word in
// a list is taken as a path of its own; a quote left open runs to the end.
// Empty paths are dropped.
std::vector<std::string> SplitPatchField(const std::string& field);

// The field's text for `paths`: a single path as it is, several each in double
// quotes, separated by one space, in the order given. (A path holding a double
// quote cannot be listed: Windows allows none in a name, and the window refuses
// such a path among several on Linux.)
std::string JoinPatchField(const std::vector<std::string>& paths);

// Whether the file at `path` is taken for a patch where a command line could
// mean either order (varnel-cli --info with two files): a ZIP archive by its
// name, or a file whose first bytes are a patch format's magic.
bool LooksLikePatch(const std::string& path);
