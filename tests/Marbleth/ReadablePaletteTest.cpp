// The palette the application's style hands out: selected rows and placeholders keep 4.5:1 in a light and a dark
// desktop's palette, and where the desktop asks for high contrast every text keeps 7:1.

#include "Marbleth/DesktopContrast.h"
#include "Marbleth/ReadableStyle.h"
#include "Marbleth/Style.h"
#include "support/WidgetApplication.h"

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QStyle>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace Style = Marbleth::Style;
using Contrast = Marbleth::ReadableStyle::Contrast;

// The disabled group is left out, since desktop() gives it no colours and no test below measures
// it.
constexpr QPalette::ColorGroup shownGroups[] = {QPalette::Active, QPalette::Inactive};

// A desktop's palette as its platform theme gives it.
QPalette desktop(QColor window, QColor text, QColor base, QColor selection, QColor selected) {
    // Roles not set in the loop, and the whole disabled group, keep the values of the style's
    // standard palette, so the result is a complete palette. The application has to exist before
    // its style can be asked, which widgetApplication() sees to.
    QPalette made = TestSupport::widgetApplication().style()->standardPalette();
    for (const auto group : shownGroups) {
        made.setColor(group, QPalette::Window, window);
        made.setColor(group, QPalette::WindowText, text);
        made.setColor(group, QPalette::Base, base);
        made.setColor(group, QPalette::AlternateBase, base);
        made.setColor(group, QPalette::Text, text);
        made.setColor(group, QPalette::Highlight, selection);
        made.setColor(group, QPalette::HighlightedText, selected);
        // A placeholder is the text colour at alpha 128, about half opaque, so what the eye gets
        // is a blend with the base. Black drawn this way on white comes out near #7F7F7F, roughly
        // 4:1 and so below the 4.5:1 wanted, although the colour itself is black.
        QColor placeholder = text;
        placeholder.setAlpha(128);
        made.setColor(group, QPalette::PlaceholderText, placeholder);
    }
    return made;
}

struct Case {
    std::string name;
    QPalette palette;
};

// The order counts: other tests take the light desktop as [1] and the dark one as [2]. Each call
// builds the list anew, so a test may alter its copy without touching another test.
std::vector<Case> desktops() {
    return {
        {"the style's own", TestSupport::widgetApplication().style()->standardPalette()},
        // White on a mid blue: 3.69:1 before.
        {"light",
         desktop(QColor(0xF6, 0xF5, 0xF4), QColor(0x2E, 0x34, 0x36), Qt::white, QColor(0x35, 0x84, 0xE4), Qt::white)},
        // Near white on the same blue: 3.24:1 before.
        {"dark", desktop(QColor(0x35, 0x35, 0x35), QColor(0xEE, 0xEE, 0xEC), QColor(0x2D, 0x2D, 0x2D),
                         QColor(0x35, 0x84, 0xE4), QColor(0xF0, 0xF0, 0xF0))},
        // Dark text on a pale selection goes the other way.
        {"pale selection",
         desktop(Qt::white, Qt::black, Qt::white, QColor(0x9C, 0xC8, 0xFF), QColor(0x50, 0x50, 0x50))},
    };
}

// The four desktops go through readablePalette() and the result is set against the palette that
// went in. Ratios are checked as lower bounds, unchanged colours by equality.
TEST(ReadablePaletteTest, SelectedRowsAndPlaceholdersKeepTheTextContrast) {
    for (const Case& c : desktops()) {
        SCOPED_TRACE(c.name);
        const QPalette made = Style::readablePalette(c.palette);
        for (const auto group : shownGroups) {
            EXPECT_GE(
                Style::contrast(made.color(group, QPalette::HighlightedText), made.color(group, QPalette::Highlight)),
                Style::minimumContrast);
            EXPECT_GE(Style::contrast(made.color(group, QPalette::PlaceholderText), made.color(group, QPalette::Base)),
                      Style::minimumContrast);
            // What needed no change keeps its colour.
            EXPECT_EQ(made.color(group, QPalette::Window), c.palette.color(group, QPalette::Window));
            // With the selected text held fixed, a selection that falls short can reach the ratio
            // only through a change of its background. White on the light desktop's #3584E4 is
            // such a case: the blue has to move, and the white stays.
            EXPECT_EQ(made.color(group, QPalette::HighlightedText), c.palette.color(group, QPalette::HighlightedText));
        }
    }
    // A selection that already reads stays as it is.
    QPalette dark = desktops()[2].palette;
    // Without a group, setColor() sets the role in all groups, and the color() call below reads
    // the current one. White on this blue is about 8:1, well over the minimum, so the exact same
    // blue must come back.
    dark.setColor(QPalette::Highlight, QColor(0x1B, 0x4F, 0x9A));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    EXPECT_EQ(Style::readablePalette(dark).color(QPalette::Highlight), QColor(0x1B, 0x4F, 0x9A));
}

// Both variants are measured role by role in the active and the inactive group, since a window
// that loses the focus must stay as readable as one that has it.
TEST(ReadablePaletteTest, TheHighContrastPalettesKeepSevenToOne) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QPalette made = Style::highContrastPalette(dark);
        for (const auto group : shownGroups) {
            // Text and background are taken from the same group, so an active text is not measured
            // against an inactive background.
            const auto ratio = [&](QPalette::ColorRole text, QPalette::ColorRole back) {
                return Style::contrast(made.color(group, text), made.color(group, back));
            };
            EXPECT_GE(ratio(QPalette::WindowText, QPalette::Window), Style::highContrast);
            EXPECT_GE(ratio(QPalette::Text, QPalette::Base), Style::highContrast);
            EXPECT_GE(ratio(QPalette::ButtonText, QPalette::Button), Style::highContrast);
            EXPECT_GE(ratio(QPalette::HighlightedText, QPalette::Highlight), Style::highContrast);
            EXPECT_GE(ratio(QPalette::PlaceholderText, QPalette::Base), Style::highContrast);
            EXPECT_GE(ratio(QPalette::Link, QPalette::Base), Style::highContrast);
            EXPECT_GE(ratio(QPalette::ToolTipText, QPalette::ToolTipBase), Style::highContrast);
            // The selection stands out from the window as a control's edge must.
            EXPECT_GE(ratio(QPalette::Highlight, QPalette::Window), Style::minimumControlContrast);
        }
        // The outline and the focus ring derived from it stand out too.
        EXPECT_GE(Style::contrast(Style::outline(made), made.color(QPalette::Window)), Style::highContrast);
        EXPECT_GE(Style::contrast(Style::secondary(made), made.color(QPalette::Base)), Style::highContrast);
    }
}

// A table of what a desktop may report, each row with the style it must lead to. chosen() gets the
// values as arguments, so no row depends on the desktop the test runs on.
TEST(ReadablePaletteTest, TheDesktopsHighContrastChoiceIsFollowed) {
    using Marbleth::DesktopContrast::Choices;
    struct Row {
        const char* what;
        Choices choices;
        Contrast expected;
    };
    // High contrast has to be asked for by a theme name, the setting or a scheme name; darkness
    // then decides between high and highDark. Darkness alone is not enough: the setting off
    // together with a dark preference gives normal, and so does BreezeDark. The scheme rows have
    // the words High Contrast once joined and once with spaces, and both count.
    const std::vector<Row> rows{
        {"nothing asked", {}, Contrast::normal},
        {"a dark theme", {QStringLiteral("Adwaita:dark"), false, true, {}}, Contrast::normal},
        {"GTK's HighContrast theme", {QStringLiteral("HighContrast"), {}, {}, {}}, Contrast::high},
        {"its inverse", {QStringLiteral("HighContrastInverse"), {}, {}, {}}, Contrast::highDark},
        {"GNOME's setting", {{}, true, false, {}}, Contrast::high},
        {"GNOME's setting in dark", {{}, true, true, {}}, Contrast::highDark},
        {"GNOME's setting off", {{}, false, true, {}}, Contrast::normal},
        {"KDE's high-contrast scheme", {{}, {}, {}, QStringLiteral("BreezeHighContrast")}, Contrast::high},
        {"a dark one", {{}, {}, {}, QStringLiteral("High Contrast Dark")}, Contrast::highDark},
        {"another KDE scheme", {{}, {}, {}, QStringLiteral("BreezeDark")}, Contrast::normal},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Marbleth::DesktopContrast::chosen(row.choices), row.expected) << row.what;
    }
}

// The style hands its palette to every widget: a selected row drawn under it reads at 4.5:1, and under the
// high-contrast style at 7:1, measured in the drawn pixels.
TEST(ReadablePaletteTest, ASelectedRowReadsInTheDrawnPicture) {
    QApplication& application = TestSupport::widgetApplication();
    for (const Contrast contrast : {Contrast::normal, Contrast::high, Contrast::highDark}) {
        // A widget does not take ownership of the style it is given. The style is therefore
        // declared before the list, so that it is destroyed after it.
        auto style = std::make_unique<Marbleth::ReadableStyle>(contrast);
        QPalette palette = desktops()[1].palette;
        // polish() changes the palette in place. It starts from the light desktop, whose selection
        // is at 3.69:1, so the normal style has to improve it to pass.
        style->polish(palette);
        QListWidget list;
        list.setStyle(style.get());
        list.setPalette(palette);
        list.addItem(QStringLiteral("Rules"));
        list.resize(200, 40);
        list.setCurrentRow(0);
        list.show();
        // Showing and laying out the list happen through events; they are handled here so that the
        // row has its place before the picture is taken.
        application.processEvents();
        // The viewport is grabbed rather than the whole list because visualItemRect() answers in
        // viewport coordinates, which can then be used as pixel positions.
        const QImage picture = list.viewport()->grab().toImage();
        const QRect row = list.visualItemRect(list.item(0));
        const QColor back = palette.color(QPalette::Active, QPalette::Highlight);
        // 1.0 is the ratio of a colour with itself, the lowest there is. The loop keeps the best
        // pixel, because the smoothed edges of letters are blends with a lower ratio and just the
        // core of a stroke shows the full text colour.
        double best = 1.0;
        for (int y = row.top(); y <= row.bottom(); ++y) {
            for (int x = row.left(); x <= row.right(); ++x) {
                best = std::max(best, Style::contrast(QColor(picture.pixel(x, y)), back));
            }
        }
        EXPECT_GE(best, contrast == Contrast::normal ? Style::minimumContrast : Style::highContrast)
            << static_cast<int>(contrast);
        list.hide();
        // Takes the style off the list while both still exist; the list falls back to the
        // application's style.
        list.setStyle(nullptr);
    }
}

} // namespace
