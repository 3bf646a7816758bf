/*
 * Turns a JSON value's type into an article-led name such as "an array", and builds the wrong-type
 * error text from a key, that name and the expected kind.
 */
#include "updater/json_text.h"

namespace pelro {

std::string json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::binary: return "binary data";
    // Every number type (integer, unsigned and floating) falls here, as does any type not listed
    // above.
    default: return "a number";
  }
}

std::string json_wrong_type_text(std::string_view key, const nlohmann::json& value, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`: " + json_type_name(value) + ", expected " +
         std::string(expected);
}

}  // namespace pelro
