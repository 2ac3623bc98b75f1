#pragma once

#include "System/Defaults.h"

#include <QObject>
#include <string>

class QWidget;

namespace RillvaneUI {

// Remembers a window's geometry (its frame: place and size) between runs under a name in the defaults file, as data:
// a geometry saved by an earlier run replaces the window's own at once, and every later move, resize and close is
// saved. It lives as long as the window it watches, as the window's child.
class SavedGeometry final : public QObject {
    Q_OBJECT

public:
    // Restores the frame saved under `name`, if any, and watches the window from then on.
    SavedGeometry(QWidget& window, System::Defaults& defaults, std::string name);

    const std::string& name() const { return name_; }
    // Saves the window's frame now.
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    System::Defaults& defaults_;
    std::string name_;
};

} // namespace RillvaneUI
