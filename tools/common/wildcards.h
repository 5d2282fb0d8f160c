// Wildcards and target names of both programs' command lines.
// State: none.
#pragma once

#include <string>
#include <string_view>

// True when the name part of a target (after its last "/") holds a "*" or a "?": the target is
// then a pattern that each found file fills.
bool is_target_pattern(std::string_view target);

// The leading part of a source argument up to and including its last "/"; empty without one.
std::string source_directory(std::string_view source);

// The target name for a found source file: the pattern's directory part (up to its last "/") as
// it stands, then its name part with each "*" replaced by the rest of the source's base or
// extension part and each "?" by the source character at that position.
std::string fill_target_name(std::string_view found, std::string_view pattern);
