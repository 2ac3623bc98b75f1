#pragma once

#include "RillvaneCore/Rules.h"

#include <string>

// The wording of folder rules, shared by the windows that say which rule routes a file.
namespace RillvaneUI::RuleText {

// What the rule applies to, written to follow "by the rule for ": a kind's name in lower case ("archives"), "files
// ending in .zip, .rar or .7z" for extensions ("…" for none), or the site ("a site" when it is empty).
std::string subject(const RillvaneCore::Rule& rule);

} // namespace RillvaneUI::RuleText
