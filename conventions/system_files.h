// The system's own description files that every library reads keys from.
#pragma once

namespace corv {

// The board's configuration: model, features, flags ("key=value" lines).
constexpr const char *kBoardConf = "/etc.defaults/corvinfo.conf";
// The installed system's version: major and minor version, build number.
constexpr const char *kVersionFile = "/etc.defaults/VERSION";

} // namespace corv
