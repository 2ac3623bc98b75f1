#pragma once

#include <cstdint>
#include <vector>

class QWidget;

// A number for each of the application's top-level windows, stable for the life of the process and given in the
// order the windows are made (or, for windows the window opener did not make, first shown), so that the state and
// snapshot commands can list and tell apart windows of the same title. Main thread only.
namespace RillvaneUI::WindowNumbers {

// The window's number, given now when it has none yet. Numbers start at 1 and are never reused.
std::int64_t of(QWidget& window);

// From now on every top-level window gets its number when it is first shown; the window opener numbers its own
// as it makes them. Needs the application object; later calls do nothing.
void watch();

// The visible top-level windows with a non-empty title, menus, tool tips and the tray icon left out, in the order
// of their numbers.
std::vector<QWidget*> titledWindows();

// Whether the window is the tray icon's own (Qt's XEmbed icon), which is no window of the application's.
bool isTrayIcon(const QWidget& window);

} // namespace RillvaneUI::WindowNumbers
