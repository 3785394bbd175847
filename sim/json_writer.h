// JSON written by hand for the world's trace event: an object is a map from
// key to value text, so its keys come out sorted, and every string goes
// through the trace's escape so the trace stays ASCII whatever bytes a world
// file holds.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using JsonObject = std::map<std::string, std::string>;

std::string JsonText(std::string_view bytes);
std::string JsonBool(bool value);
// The shortest decimal that reads back as the same double (see the .cpp).
std::string JsonReal(double value);
std::string JsonDump(const JsonObject& object);
std::string JsonList(const std::vector<std::string>& items);

}  // namespace sim
