#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <string_view>

namespace Marbleth {

// Draws a named symbol (a freedesktop icon name, or "hourglass") square at `pixels` in `colour`; the application
// supplies it from its one icon table, so the framework's views show the same symbols as its own.
using SymbolImage = std::function<QPixmap(std::string_view symbol, int pixels, const QColor& colour)>;

// A symbol centred on a filled circle of the accent colour at 15 % opacity, the symbol itself in the accent colour:
// the icon beside a note's or a feature's title.
class SymbolBadge final : public QWidget {
public:
    SymbolBadge(const SymbolImage& image, std::string_view symbol, int diameter, int symbolPixels,
                QWidget* parent = nullptr);

    // The symbol's name, for tests and the state of the window.
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QPixmap image_;
};

} // namespace Marbleth
