// A check of a world file's text before the TOML library reads it: the
// shapes the library is known to mishandle (reading past what it checked,
// recursing without bound) are refused here with their line, so that a
// hostile or broken file gets a clear error and never reaches them. Valid
// world files never have these shapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

// The most dotted parts a key or table name may have; no world setting is
// nested anywhere near so deep.
constexpr int kMaxKeyParts = 16;

// The first place the library must not be shown: its line (0 when there is
// none) and why, as the one-line error gives it.
struct TomlFault {
  std::size_t line = 0;
  std::string why;
};
TomlFault PrecheckToml(std::string_view text);

}  // namespace sim
