// Wording shared by the updater's readers of JSON settings and manifests.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pelro {

// "a string", "an object", … : the kind of a JSON value, for error texts.
std::string json_type_name(const nlohmann::json& value);

// "invalid type for `key`: a number, expected a string"
std::string json_wrong_type_text(std::string_view key, const nlohmann::json& value, std::string_view expected);

}  // namespace pelro
