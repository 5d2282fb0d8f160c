// Wildcards and target names of both programs' command lines.
// State: none.
#pragma once

#include <string>
#include <string_view>

// True when the name holds at least one "*" ("?" does not count).
bool has_wildcard(std::string_view name);

// The leading part of a source argument up to and including its last "/"; empty without one.
std::string source_directory(std::string_view source);

// The target name for a found source file: the target pattern with each "*" replaced by the rest
// of the source's base or extension part and each "?" by the source character at that position.
// Any other character of the pattern, "/" among them, is copied as it stands.
std::string fill_target_name(std::string_view found, std::string_view pattern);
