#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb::cmd {

// The language tag for a list of preferred UI language names: "zh-CN" when the first one begins
// with "zh" in any letter case (every Chinese variant), else "en". Later names never count.
std::string_view langFor(const std::vector<std::string>& preferred);

// The language tag of the current user.
std::string_view uiLang();

// The website's home page path for a language tag, with the marker of where the visit came from.
std::string_view homePath(std::string_view lang);

}  // namespace qb::cmd
