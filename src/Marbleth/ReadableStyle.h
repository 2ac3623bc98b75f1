#pragma once

#include <QProxyStyle>

// The application's style: Qt's Fusion with outlines that read in a light and a dark palette alike. Fusion draws
// the edges of check boxes, radio buttons, fields, spin boxes and buttons a shade darker than the window, which on a
// dark palette is about the colour of the field itself, and its keyboard focus ring in a faint accent. Here those
// edges are drawn again over Fusion's own, in `Style::outline` (3:1 against the window, base and alternate base),
// and the focus ring two pixels wide in `Style::focusRing`, or in the highlighted text colour on a selected row.
// The palette it is handed is made readable (`Style::readablePalette`: selected rows and placeholders at 4.5:1),
// or, where the desktop asks for high contrast, replaced by `Style::highContrastPalette`.
namespace Marbleth {

class ReadableStyle final : public QProxyStyle {
public:
    enum class Contrast { normal, high, highDark };

    // Over a new Fusion style.
    explicit ReadableStyle(Contrast contrast = Contrast::normal);

    void polish(QPalette& palette) override;
    using QProxyStyle::polish;
    QPalette standardPalette() const override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

    // Makes it the application's style when the application uses Fusion (Qt's own choice without a desktop style,
    // and the GTK platform theme's); another style the user chose is left as it is, and only given the
    // high-contrast palette when one is asked for. Once the QApplication exists.
    static void install(Contrast contrast = Contrast::normal);

private:
    Contrast contrast_;
};

} // namespace Marbleth
