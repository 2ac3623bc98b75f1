#pragma once

// Where the windows' icons come from: the freedesktop icon themes in the XDG data folders, the platform's own theme
// first and Adwaita for any icon it lacks. Without a desktop (offscreen, a bare X server) Qt knows neither the
// folders nor a theme, so icons would come out empty without this.
namespace Rillvane::IconTheme {

// Adds the XDG icon folders that are missing from Qt's search paths ($XDG_DATA_HOME/icons, ~/.icons and each
// $XDG_DATA_DIRS/icons), takes "hicolor", the freedesktop default, when the platform names no theme, and makes
// "Adwaita" the fallback. Called once, after the application object is made; calling it again changes nothing.
void install();

} // namespace Rillvane::IconTheme
