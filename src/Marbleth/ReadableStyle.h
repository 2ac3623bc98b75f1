#pragma once

#include <QProxyStyle>

// The application's style: Qt's Fusion with outlines that read in a light and a dark palette alike. Fusion draws
// the edges of check boxes, radio buttons, fields, spin boxes and buttons a shade darker than the window, which on a
// dark palette is about the colour of the field itself, and its keyboard focus ring in a faint accent. Here those
// edges are drawn again over Fusion's own, in `Style::outline` (3:1 against the window, base and alternate base),
// and the focus ring two pixels wide in `Style::focusRing`, or in the highlighted text colour on a selected row.
namespace Marbleth {

class ReadableStyle final : public QProxyStyle {
public:
    // Over a new Fusion style.
    ReadableStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

    // Makes it the application's style when the application uses Fusion (Qt's own choice without a desktop style,
    // and the GTK platform theme's); another style the user chose is left as it is. Once the QApplication exists.
    static void install();
};

} // namespace Marbleth
