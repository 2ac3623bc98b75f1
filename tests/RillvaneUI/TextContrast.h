#pragma once

// For tests of the windows' views: a light and a dark palette, and the texts of a view that don't keep 4.5:1
// against what they are drawn on, measured in the view's own picture.

#include "Marbleth/Style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace TextContrast {

struct Palette {
    std::string name;
    QPalette palette;
};

// The style's own light palette, and a dark desktop's as the toolkits give it: its accent and link keep a light
// theme's blues.
inline std::vector<Palette> palettes() {
    const QPalette light = QApplication::style()->standardPalette();
    QPalette dark = light;
    const auto set = [&dark](QPalette::ColorRole role, QColor colour) {
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            dark.setColor(group, role, colour);
        }
    };
    set(QPalette::Window, QColor(0x2B, 0x2B, 0x2B));
    set(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    set(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    set(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    set(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    set(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    set(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
    set(QPalette::Highlight, QColor(0x1B, 0x4F, 0x9A));
    set(QPalette::HighlightedText, Qt::white);
    set(QPalette::Link, QColor(0x00, 0x00, 0xFF));
    set(QPalette::PlaceholderText, QColor(0xEE, 0xEE, 0xEE, 128));
    return {{"light", light}, {"dark", dark}};
}

// The colour most pixels of `image` have: the background the text in it is drawn on.
inline QColor background(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? QColor() : QColor::fromRgb(most->first);
}

struct Faint {
    std::string text;
    double contrast;
};

// Every enabled label and button of `root` with text whose most distinct pixel, in `picture` (`root` drawn whole),
// keeps less than 4.5:1 against the most common colour inside its frame's edge.
inline std::vector<Faint> faintTexts(QWidget& root, const QImage& picture) {
    std::vector<Faint> faint;
    const qreal ratio = picture.devicePixelRatio();
    for (QWidget* part : root.findChildren<QWidget*>()) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(part)) {
            text = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(part)) {
            text = button->text();
        }
        if (text.trimmed().isEmpty() || !part->isEnabled() || !part->isVisibleTo(&root)) {
            continue;
        }
        const QImage cell = picture.copy(QRect(part->mapTo(&root, QPoint(0, 0)) * ratio, part->size() * ratio));
        // What the text is drawn on lies inside a control's edge: a button's outline is not its background.
        const int edge = qRound(3 * ratio);
        const QRect inside = cell.rect().adjusted(edge, edge, -edge, -edge);
        const QColor behind = background(inside.isValid() ? cell.copy(inside) : cell);
        double most = 1;
        for (int y = 0; y < cell.height(); ++y) {
            for (int x = 0; x < cell.width(); ++x) {
                most = std::max(most, Marbleth::Style::contrast(cell.pixelColor(x, y), behind));
            }
        }
        if (most < Marbleth::Style::minimumContrast) {
            faint.push_back({part->metaObject()->className() + std::string(" \"") + text.toStdString() + "\"", most});
        }
    }
    return faint;
}

} // namespace TextContrast
