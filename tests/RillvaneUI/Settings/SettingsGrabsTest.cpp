// The settings window drawn at 1×, 1.5× and 2× on a light and a dark palette, measured in its own picture: the edge
// of every check box, radio button, field, stepper and button keeps 3:1 against what surrounds it, the keyboard focus
// ring on a button, a field and a sidebar row keeps 3:1 against its surroundings, and every text 4.5:1. The pictures
// go to $RILLVANE_DRILL_PICTURES when it names a folder.

#include "Marbleth/ReadableStyle.h"
#include "Marbleth/SettingsWindow.h"
#include "Marbleth/Style.h"
#include "PaneFixture.h"
#include "RillvaneUI/Settings/SettingsView.h"
#include "RillvaneUI/TextContrast.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using RillvaneShell::SettingsPane;
namespace Style = Marbleth::Style;

constexpr SettingsPane everyPane[] = {SettingsPane::general, SettingsPane::files, SettingsPane::rules,
                                      SettingsPane::connections, SettingsPane::about};

// `widget` drawn whole at `ratio` device pixels per logical pixel, over the window's background as on screen.
QImage drawn(QWidget& widget, qreal ratio) {
    QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(widget.palette().color(QPalette::Window));
    widget.render(&image);
    return image;
}

// `logical` (in `root`'s coordinates) in the picture's device pixels, kept inside the picture.
QRect devicePixels(const QRect& logical, const QImage& picture) {
    const qreal ratio = picture.devicePixelRatio();
    const QRect scaled(QPoint(qRound(logical.left() * ratio), qRound(logical.top() * ratio)),
                       QPoint(qRound((logical.right() + 1) * ratio) - 1, qRound((logical.bottom() + 1) * ratio) - 1));
    return scaled.intersected(picture.rect());
}

// The most common colour of the band `width` device pixels wide just outside `area`: what the control sits on.
QColor surroundings(const QImage& picture, const QRect& area, int width) {
    std::map<QRgb, int> counts;
    const QRect outer = area.adjusted(-width, -width, width, width).intersected(picture.rect());
    for (int y = outer.top(); y <= outer.bottom(); ++y) {
        for (int x = outer.left(); x <= outer.right(); ++x) {
            if (!area.contains(x, y)) {
                ++counts[picture.pixel(x, y)];
            }
        }
    }
    QRgb most = 0;
    int seen = -1;
    for (const auto& [colour, count] : counts) {
        if (count > seen) {
            most = colour;
            seen = count;
        }
    }
    return QColor::fromRgba(most);
}

// The most distinct pixel of the band `width` device pixels wide just inside `area`, against `behind`: how well the
// control's edge stands out.
double edgeContrast(const QImage& picture, const QRect& area, int width, const QColor& behind) {
    double most = 1;
    const QRect inner = area.adjusted(width, width, -width, -width);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!inner.contains(x, y)) {
                most = std::max(most, Style::contrast(picture.pixelColor(x, y), behind));
            }
        }
    }
    return most;
}

// Where a control's edge is drawn, in `root`'s coordinates: a check box's or radio button's indicator, else the
// whole control.
QRect edgeOf(QWidget& control, QWidget& root) {
    QRect place(control.mapTo(&root, QPoint(0, 0)), control.size());
    const bool check = qobject_cast<QCheckBox*>(&control) != nullptr;
    if (check || qobject_cast<QRadioButton*>(&control) != nullptr) {
        QStyleOptionButton option;
        option.initFrom(&control);
        const QRect indicator = control.style()->subElementRect(
            check ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, &control);
        place = QRect(control.mapTo(&root, indicator.topLeft()), indicator.size());
    }
    return place;
}

bool outlined(QWidget& control) {
    if (auto* button = qobject_cast<QPushButton*>(&control)) {
        return !button->isFlat();
    }
    if (auto* tool = qobject_cast<QToolButton*>(&control)) {
        return !tool->autoRaise();
    }
    return qobject_cast<QCheckBox*>(&control) != nullptr || qobject_cast<QRadioButton*>(&control) != nullptr ||
           qobject_cast<QLineEdit*>(&control) != nullptr || qobject_cast<QAbstractSpinBox*>(&control) != nullptr ||
           qobject_cast<QComboBox*>(&control) != nullptr;
}

class SettingsGrabsTest : public SettingsPanes::WindowTest {
protected:
    // The size the window opens at.
    static constexpr QSize windowSize{680, 620};

    SettingsGrabsTest() {
        Marbleth::ReadableStyle::install();
        before_ = QApplication::palette();
        whatsNew.configure({Marbleth::WhatsNew::Release{"0.3.0", {}}}, std::nullopt, {}, {});
    }
    ~SettingsGrabsTest() override { QApplication::setPalette(before_); }

    static void keep(const QImage& picture, const std::string& name) {
        if (const char* folder = std::getenv("RILLVANE_DRILL_PICTURES")) {
            picture.save(QString::fromLocal8Bit(folder) + QStringLiteral("/settings-%1.png").arg(name.c_str()));
        }
    }

private:
    QPalette before_;
};

TEST_F(SettingsGrabsTest, TheApplicationStyleIsFusionWithReadableEdges) {
    EXPECT_NE(dynamic_cast<Marbleth::ReadableStyle*>(QApplication::style()), nullptr);
}

TEST_F(SettingsGrabsTest, EveryControlsEdgeAndEveryTextReadsAtEachScaleOnLightAndDark) {
    for (const TextContrast::Palette& given : TextContrast::palettes()) {
        QApplication::setPalette(given.palette);
        for (const qreal ratio : {1.0, 1.5, 2.0}) {
            int controls = 0;
            for (const SettingsPane pane : everyPane) {
                const std::string name = given.name + "-" + std::to_string(static_cast<int>(ratio * 10)) + "-" +
                                         std::string(RillvaneShell::title(pane));
                SCOPED_TRACE(name);
                const auto view = shown(pane, windowSize);
                QWidget* content = view->content();
                ASSERT_NE(content, nullptr);
                keep(drawn(*view, ratio), name);
                const QImage picture = drawn(*content, ratio);
                const int band = std::max(2, qRound(2 * ratio));
                for (QWidget* control : content->findChildren<QWidget*>()) {
                    if (!control->isVisibleTo(content) || !control->isEnabled() || !outlined(*control)) {
                        continue;
                    }
                    const QRect edge = devicePixels(edgeOf(*control, *content), picture);
                    const QColor behind = surroundings(picture, edge, band);
                    const double measured = edgeContrast(picture, edge, band, behind);
                    EXPECT_GE(measured, Style::minimumControlContrast)
                        << control->metaObject()->className() << " \"" << control->objectName().toStdString()
                        << "\" edge against " << behind.name().toStdString();
                    ++controls;
                }
                for (const TextContrast::Faint& faint : TextContrast::faintTexts(*content, picture)) {
                    ADD_FAILURE() << faint.text << " at " << faint.contrast << ":1";
                }
            }
            EXPECT_GT(controls, 10) << "the panes' controls were measured";
        }
    }
}

// The pixels that differ between the two pictures inside `area`, measured against `behind`: the ring's own.
struct Ring {
    int pixels = 0;
    double contrast = 1;
};

Ring ring(const QImage& focused, const QImage& unfocused, const QRect& area, const QColor& behind) {
    Ring made;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (focused.pixel(x, y) != unfocused.pixel(x, y)) {
                ++made.pixels;
                made.contrast = std::max(made.contrast, Style::contrast(focused.pixelColor(x, y), behind));
            }
        }
    }
    return made;
}

TEST_F(SettingsGrabsTest, TheKeyboardFocusRingShowsOnAButtonAFieldAndASidebarRow) {
    for (const TextContrast::Palette& given : TextContrast::palettes()) {
        QApplication::setPalette(given.palette);
        for (const qreal ratio : {1.0, 2.0}) {
            struct Target {
                SettingsPane pane;
                std::string what;
                std::function<QWidget*(RillvaneUI::SettingsView&)> find;
            };
            const std::vector<Target> targets{
                {SettingsPane::general, "button",
                 [](RillvaneUI::SettingsView& view) -> QWidget* {
                     for (auto* button : view.content()->findChildren<QPushButton*>()) {
                         if (!button->isFlat() && button->isEnabled()) {
                             return button;
                         }
                     }
                     return nullptr;
                 }},
                {SettingsPane::connections, "field",
                 [](RillvaneUI::SettingsView& view) -> QWidget* {
                     auto fields = view.content()->findChildren<QComboBox*>();
                     return fields.isEmpty() ? nullptr : fields.front();
                 }},
                {SettingsPane::files, "sidebar row",
                 [](RillvaneUI::SettingsView& view) -> QWidget* { return view.findChild<QListWidget*>(); }},
            };
            for (const Target& target : targets) {
                SCOPED_TRACE(given.name + " " + std::to_string(ratio) + " " + target.what);
                const auto view = shown(target.pane, windowSize);
                QWidget* control = target.find(*view);
                ASSERT_NE(control, nullptr);
                QRect area(control->mapTo(view.get(), QPoint(0, 0)), control->size());
                if (auto* list = qobject_cast<QListWidget*>(control)) {
                    const QRect row = list->visualItemRect(list->currentItem());
                    area = QRect(list->viewport()->mapTo(view.get(), row.topLeft()), row.size());
                }
                const QImage unfocused = drawn(*view, ratio);
                // Tab by Tab, as the keyboard moves the focus (which is what shows the ring); a control that has it
                // already (the sidebar, first in the window) gets it back from the one before it.
                if (control->hasFocus()) {
                    QTest::keyClick(control, Qt::Key_Backtab);
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                }
                for (int presses = 0; presses < 40 && !control->hasFocus(); ++presses) {
                    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : view.get(),
                                    Qt::Key_Tab);
                }
                turn();
                ASSERT_TRUE(control->hasFocus());
                const QImage focused = drawn(*view, ratio);
                keep(focused,
                     given.name + "-focus-" + std::to_string(static_cast<int>(ratio * 10)) + "-" + target.what);
                const QRect edge = devicePixels(area, focused);
                const QColor behind = target.what == "sidebar row" ? TextContrast::background(focused.copy(edge))
                                                                   : surroundings(focused, edge, 4);
                const Ring shown = ring(focused, unfocused, edge, behind);
                EXPECT_GE(shown.pixels, edge.width()) << "the ring goes round the control";
                EXPECT_GE(shown.contrast, Style::minimumControlContrast) << "against " << behind.name().toStdString();
            }
        }
    }
}

// A text field (as the Downloads window's Search and the New Download window's checksum are) on a card of the base
// colour: its edge reads unfocused, and Tab gives it a ring that stands out from the card.
TEST_F(SettingsGrabsTest, ATextFieldsEdgeAndFocusRingRead) {
    for (const TextContrast::Palette& given : TextContrast::palettes()) {
        QApplication::setPalette(given.palette);
        for (const qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(given.name + " " + std::to_string(ratio));
            QWidget card;
            card.setAutoFillBackground(true);
            QPalette base = card.palette();
            base.setColor(QPalette::Window, base.color(QPalette::Base));
            card.setPalette(base);
            auto* before = new QPushButton(QStringLiteral("Before"), &card);
            before->setGeometry(10, 10, 80, 28);
            auto* field = new QLineEdit(&card);
            field->setGeometry(10, 50, 200, 28);
            card.resize(240, 100);
            card.show();
            before->setFocus();
            turn();
            const QImage unfocused = drawn(card, ratio);
            const QRect edge = devicePixels(QRect(field->pos(), field->size()), unfocused);
            const int band = std::max(2, qRound(2 * ratio));
            EXPECT_GE(edgeContrast(unfocused, edge, band, surroundings(unfocused, edge, band)),
                      Style::minimumControlContrast);
            QTest::keyClick(before, Qt::Key_Tab);
            turn();
            ASSERT_TRUE(field->hasFocus());
            const QImage focused = drawn(card, ratio);
            const Ring shown = ring(focused, unfocused, edge, surroundings(focused, edge, band));
            EXPECT_GE(shown.pixels, edge.width());
            EXPECT_GE(shown.contrast, Style::minimumControlContrast);
        }
    }
}

} // namespace
