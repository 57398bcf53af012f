// Owned json-c references: json_object_put on every path out of a scope.
#pragma once

#include <json-c/json.h>

#include <memory>

namespace corv {

struct JsonPutter {
    void operator()(json_object *obj) const { json_object_put(obj); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPutter>;

} // namespace corv
