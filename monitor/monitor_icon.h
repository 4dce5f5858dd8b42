#pragma once
#include <QIcon>

namespace keo::monitor {

// The monitor's icon, painted at whatever size the window or the tray asks for:
// a globe with a plug and "KEO" across it. No image files to ship or load.
QIcon monitorIcon();

}  // namespace keo::monitor
