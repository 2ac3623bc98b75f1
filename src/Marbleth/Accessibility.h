#pragma once

// What assistive technology hears of the application's widgets where Qt's own accessibility says less than the
// widgets know. On Linux Qt names a combo box by the value it shows, so a screen reader says "8" where the label
// says "Connections to one server"; and a window made of a plain widget or a scroll area reports itself as a
// client area rather than a frame. Main thread only.
namespace Marbleth::Accessibility {

// Installs, once, the accessible interfaces that name a combo box by its accessible name (its label) and keep
// its value as the value, and give every top-level window of a plain widget or a scroll area the window role.
void install();

} // namespace Marbleth::Accessibility
